#pragma once
// Newer signed catalogs that the service offers: the offer, whether it is worth taking, the
// download of the catalog, its signature and its scripts into one folder below
// `catalog-updates` (used from the next start), the outcome of this run's last attempt, and the
// status the web UI asks for.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/http/http_get.hpp"
#include "common/catalog/catalog.hpp"

namespace core {
class Core;
}

namespace core::catalog_updates {

struct Offer {
  std::string version;
  std::string signed_at;
};

struct LastUpdate {
  enum class State { Downloaded, Refused, Failed };
  State state = State::Failed;
  std::string version;
  std::string reason;  // empty for Downloaded
  std::string to_json() const;
  bool operator==(const LastUpdate&) const = default;
};

struct CatalogStatus {
  std::string version;
  std::uint64_t functions = 0;
  std::string signed_by;
  std::string source;
  std::optional<std::string> pending;
  std::optional<LastUpdate> last;
  std::string to_json() const;
};

inline constexpr std::size_t max_offer_bytes = 65'536;
inline constexpr std::size_t max_catalog_bytes = 4'194'304;
inline constexpr std::size_t max_signature_bytes = 16'384;
inline constexpr std::size_t max_script_bytes = 262'144;
inline constexpr std::size_t max_scripts = 400;
inline constexpr std::size_t keep_updates = 2;

// The announced versions checked in this process, and the last outcome.
struct Attempts {
  std::mutex mu;
  std::vector<std::string> versions;
  // True the first time a version is seen.
  bool first(std::string_view version);
};
Attempts& ATTEMPTED();
struct Last {
  std::mutex mu;
  std::optional<LastUpdate> value;
  void set(LastUpdate u);
  std::optional<LastUpdate> get();
};
Last& LAST();

std::expected<Offer, std::string> read_offer(std::string_view body);
std::string dir_name(std::string_view signed_at, std::string_view version);
bool safe_script_path(std::string_view path);
// Nothing when the offer is wanted, else why not.
std::optional<std::string> wanted(const Offer& offer, std::string_view version_in_use,
                                  std::string_view signed_at_in_use, const std::filesystem::path& update_dir);
std::size_t prune(const std::filesystem::path& update_dir, std::size_t keep);

struct Inputs {
  std::string base;
  std::string version_in_use;
  std::string signed_at_in_use;
  std::filesystem::path update_dir;
  std::string key_set;
  tovelo_common::catalog::Platform platform = tovelo_common::catalog::Platform::Macos;
  std::function<bool(std::string_view)> has_builtin;
};
// The offer's version when one was downloaded, nothing when not wanted, or the failure text.
// A failure leaves no working folder.
std::expected<std::optional<std::string>, std::string> download_offer(const Inputs& in, http::HttpGet& client);

// One check per announced version and process; records LAST and logs.
void check_task(const std::filesystem::path& data_dir, const std::string& announced, const std::shared_ptr<Core>& core,
                http::HttpGet& client, std::string_view key_set);
// The same with the app's HTTPS client and key set.
void check_task(const std::filesystem::path& data_dir, const std::string& announced,
                const std::shared_ptr<Core>& core);

CatalogStatus status(const Core& core, const std::filesystem::path& data_dir, std::string_view key_set);
CatalogStatus status(const Core& core, const std::filesystem::path& data_dir);

}  // namespace core::catalog_updates
