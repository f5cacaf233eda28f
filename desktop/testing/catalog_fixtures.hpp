#pragma once
// Signed fixture catalogs with throwaway keys.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signer/signer.hpp"

namespace tovelo_testing {

// A throwaway signing key under the id "dev" (or another id), made at run time.
tovelo_tools::SigningKey throwaway_key(std::string key_id = "dev");

// One catalog function as JSON, with the required members filled in.
nlohmann::json fixture_function(std::string_view id, std::string_view kind = "check");
// The same, implemented by a script at `file` whose bytes are `script` (hash filled in).
nlohmann::json fixture_script_function(std::string_view id, std::string_view file, std::string_view script,
                                       std::string_view kind = "check");

struct FixtureCatalog {
  std::string version = "1";
  std::uint32_t format = 1;
  nlohmann::json functions = nlohmann::json::array();
  std::map<std::string, std::string> scripts;  // path below the folder -> bytes
  std::string signed_at = "2026-01-01T00:00:00Z";
};

// Writes catalog.json, its scripts and catalog.sig.json (signed by `key`) into `dir`.
// Returns the exact bytes written as catalog.json.
std::string write_signed_catalog(const std::filesystem::path& dir, const FixtureCatalog& c,
                                 const tovelo_tools::SigningKey& key);

}  // namespace tovelo_testing
