#pragma once
// Reading one catalog folder, listing downloaded updates, and choosing the catalog in use.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/catalog/catalog.hpp"
#include "common/signing/signing.hpp"

namespace tovelo_common::catalog_loader {

struct CatalogSource {
  std::filesystem::path catalog_dir;
  std::filesystem::path scripts_base;

  static CatalogSource single(const std::filesystem::path& dir) { return CatalogSource{dir, dir}; }
};

struct CatalogState;

struct LoadedCatalog {
  catalog::Catalog catalog;
  std::string signed_by;
  std::string signed_at;
  std::filesystem::path catalog_dir;
  std::filesystem::path scripts_base;

  CatalogState state(std::string_view source) const;

  struct ScriptRef {
    std::filesystem::path path;
    std::string sha256;
  };
  std::optional<ScriptRef> script(std::string_view function_id, catalog::Platform platform) const;
};

struct CatalogState {
  struct NotLoaded {
    bool operator==(const NotLoaded&) const = default;
  };
  struct Loaded {
    std::string version;
    std::uint64_t functions = 0;
    std::string signed_by;
    std::string source;
    bool operator==(const Loaded&) const = default;
  };
  struct Rejected {
    std::string reason;
    bool operator==(const Rejected&) const = default;
  };
  std::variant<NotLoaded, Loaded, Rejected> value;

  // {"state":"loaded","version":...,"functions":...,"signed_by":...,"source":...}
  std::string to_json() const;
  bool operator==(const CatalogState&) const = default;
};

struct CatalogError {
  enum class Kind { Missing, Read, Signature, Json, UnsupportedFormat, Script };
  Kind kind;
  std::string path;                      // Missing, Read
  std::string detail;                    // Read: system error; Json: reader message; Script: check text
  std::optional<signing::SignatureError> signature;
  std::uint32_t format = 0;              // UnsupportedFormat

  std::string text() const;
};

// The most a catalog's files may hold; larger files are refused before they are checked.
inline constexpr std::size_t max_catalog_bytes = std::size_t{4} << 20;
inline constexpr std::size_t max_signature_bytes = std::size_t{16} << 10;
inline constexpr std::size_t max_script_bytes = std::size_t{256} << 10;

// Who the files are read for. Nothing: this process's own catalog. A user: the admin helper
// reading, as root, folders that user named; then no file may be a symbolic link, and each must
// be one that user could read and nobody else could change (owned by root or by the user).
using ReadFor = std::optional<uid_t>;

std::expected<LoadedCatalog, CatalogError> load_catalog(const CatalogSource& source, catalog::Platform platform,
                                                        std::string_view key_set, ReadFor read_for = std::nullopt);

// The steps of load_catalog, for a caller that reuses the verified catalog of identical bytes:
// reading the two files, verifying and reading them, and checking the scripts.
struct CatalogFiles {
  std::string catalog_bytes;
  std::string signature_text;  // invalid UTF-8 replaced
};
std::expected<CatalogFiles, CatalogError> read_catalog_files(const CatalogSource& source, ReadFor read_for);
std::expected<LoadedCatalog, CatalogError> verify_catalog_files(const CatalogFiles& files, const CatalogSource& source,
                                                                catalog::Platform platform, std::string_view key_set);
std::expected<void, CatalogError> check_scripts(const LoadedCatalog& loaded, catalog::Platform platform,
                                                ReadFor read_for);

std::vector<std::filesystem::path> update_dirs(const std::optional<std::filesystem::path>& root);

// Answers nothing to accept an update catalog, or the reason it is refused.
// Whether a script path of a catalog may be loaded: below the scripts folder, so no ".." anywhere
// and no leading "/". The signing tool refuses what the loader would.
bool script_path_allowed(std::string_view path);

using AcceptCheck = std::function<std::optional<std::string>(const LoadedCatalog&)>;

struct BestCatalog {
  LoadedCatalog loaded;
  std::string source;  // "builtin" or "update:<folder name>"
};

std::expected<BestCatalog, CatalogError> load_best(const CatalogSource& builtin,
                                                   const std::optional<std::filesystem::path>& update_root,
                                                   catalog::Platform platform, std::string_view key_set,
                                                   const AcceptCheck& accept);

}  // namespace tovelo_common::catalog_loader
