#pragma once
// The app's self-update: the release endpoint (204 when nothing is offered), the release record,
// its minisign signature with the version bound by the trusted comment, the download with a cap,
// unpacking into a staging folder beside the installed app, the swap by rename and the start of
// the new program. Only a strictly newer version is ever installed.

#include <atomic>
#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/http/http_get.hpp"
#include "app/shell/updater_config.hpp"
#include "app/shell/shell.hpp"

namespace core {
class Core;
}

namespace shell::updates {

// The updater's settings (the app configuration's endpoint and key; the installed layout).
struct UpdaterConfig {
  std::string endpoint = "https://api.tovelo.app/api/updates/{{target}}/{{arch}}/{{current_version}}";
  // Base64 of the minisign public key file (152 characters).
  std::string pubkey;
  std::string target{updater_target()};
  std::string arch{updater_arch()};
  std::string current_version = "0.4.4";
  // The installed app's folder, swapped whole, and the program in it to start afterwards.
  std::filesystem::path app_dir;
  std::filesystem::path program;
  core::http::Options http;
};

// The configuration of this process: the one setup put into the state, else the defaults with
// the running program's folder as the app when that folder holds nothing but the app.
UpdaterConfig config_for(Shell& app);
inline constexpr std::string_view helper_program = "tovelo-helper";
// True when `dir` holds only `program` and the admin helper.
bool holds_only_the_app(const std::filesystem::path& dir, const std::filesystem::path& program);

inline constexpr std::size_t max_release_record_bytes = 65'536;
inline constexpr std::size_t max_archive_bytes = 268'435'456;
inline constexpr std::size_t max_unpacked_bytes = 1'073'741'824;

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string to_json() const;
};

extern std::atomic<bool> INSTALLING;

// Semantic-version order (pre-release below release, build metadata as the last tie-break);
// nothing when either is not a version.
std::optional<std::strong_ordering> compare_semver(std::string_view a, std::string_view b);
// An RFC 3339 time as "2025-03-04 9:05:00.0 +00:00:00"; nothing when it is not one.
std::optional<std::string> date_text(std::string_view rfc3339);
std::string endpoint_url(const UpdaterConfig& config);

// Nothing when no newer release is offered.
std::expected<std::optional<Release>, std::string> check(const UpdaterConfig& config, core::http::HttpGet& client);
// Downloads, verifies, unpacks and swaps in the release; answers the new program's path.
std::expected<std::filesystem::path, std::string> download_and_install(const UpdaterConfig& config,
                                                                       core::http::HttpGet& client,
                                                                       const Release& release);

// The JSON answer of "update_check": null or the update record.
std::expected<std::string, std::string> update_check(const UpdaterConfig& config, core::http::HttpGet& client);

// Ends the process and starts `program` (returns only when that failed, with the reason).
using Restart = std::function<std::string(const std::filesystem::path& program)>;
std::string exec_program(const std::filesystem::path& program);

// "update_install": stores the wish to show the main window at the next start, claims
// INSTALLING, checks, installs and restarts. Answers only when nothing was installed.
std::expected<void, std::string> update_install(core::Core* core, const UpdaterConfig& config,
                                                core::http::HttpGet& client, const Restart& restart);

}  // namespace shell::updates
