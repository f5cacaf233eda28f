#pragma once
// Keeping the web UI current: a background check fetches a newer signed package from the
// service's feed into the data folder for the next launch, and a start watchdog marks the package
// in use as failed when its screens do not report in within 30 seconds.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/http/http_get.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/ui_serve.hpp"

namespace shell::ui_updates {

struct UiRelease {
  std::string version;
  std::string min_core;
  std::string base_url;
};

struct UiStatus {
  std::string active;
  std::optional<std::string> pending;
  // {"active":...,"pending":...}
  std::string to_json() const;
};

// Set (never cleared) when the web UI reports that its screens started.
extern std::atomic<bool> REPORTED_IN;

inline constexpr std::size_t max_manifest_bytes = 1'048'576;
inline constexpr std::size_t max_signature_bytes = 16'384;
inline constexpr std::size_t max_files = 500;
inline constexpr std::uint64_t max_total_bytes = 52'428'800;
// The feed's answer is a small record.
inline constexpr std::size_t max_feed_bytes = 65'536;
inline constexpr std::chrono::seconds first_check{45};
inline constexpr std::chrono::seconds check_every{21'600};
inline constexpr std::chrono::seconds grace{30};
inline constexpr std::size_t keep_packages = 2;

// Waits the given time: the real one sleeps, tests advance a virtual clock.
using Sleep = std::function<void(std::chrono::seconds)>;

// Sets REPORTED_IN; the first call logs "the screens reported in".
void report_in();

// A well-formed feed version strictly newer than the app's and than the newest installed one.
bool wanted(std::string_view feed_version, std::string_view app_version, const std::optional<std::string>& newest);

using core::http::fetch_limited;

// The version of a newly installed package, nothing when there was nothing to do, or the failure
// text. A failure leaves no working folder behind.
std::expected<std::optional<std::string>, std::string> download_latest(const std::filesystem::path& data_dir,
                                                                       std::string_view base_url,
                                                                       std::string_view app_version,
                                                                       core::http::HttpGet& client,
                                                                       std::string_view key_set);

// One check as the background task runs it, with its log line.
void check_once(const std::filesystem::path& data_dir, std::string_view base_url, core::http::HttpGet& client,
                std::string_view key_set);

// After the grace time, marks `choice`'s package failed unless `reported` is set.
void watch_start(const ui_serve::Choice& choice, const std::atomic<bool>& reported, const Sleep& sleep);

UiStatus status_of(const ui_serve::Choice& choice, const std::optional<std::filesystem::path>& data_dir);
UiStatus status(Shell& app);

// Start-up: the watchdog (only when a package is in use) and the background check.
void spawn_watchdog(Shell& app);
void spawn_background(Shell& app, std::string base_url);

}  // namespace shell::ui_updates
