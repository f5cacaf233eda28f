#pragma once
// Reading one catalog folder, listing downloaded updates, and choosing the catalog in use.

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

std::expected<LoadedCatalog, CatalogError> load_catalog(const CatalogSource& source, catalog::Platform platform,
                                                        std::string_view key_set);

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
