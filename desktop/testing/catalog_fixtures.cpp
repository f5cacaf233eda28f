/*
 * Builds small function catalogs as JSON and writes them to a folder together with their scripts
 * and a signature. The function builders return plain JSON that a test may change before adding it
 * to a FixtureCatalog. A script's hash is fixed when its entry is built, while its file is written
 * later from the catalog's scripts, so a matching pair needs the same bytes in both places.
 */
#include "testing/catalog_fixtures.hpp"

#include "common/crypto/crypto.hpp"
#include "testing/support.hpp"

namespace tovelo_testing {

tovelo_tools::SigningKey throwaway_key(std::string key_id) {
  return tovelo_tools::SigningKey::generate(std::move(key_id));
}

nlohmann::json fixture_function(std::string_view id, std::string_view kind) {
  return nlohmann::json{{"id", id},         {"kind", kind},    {"title", std::string(id) + " title"},
                        {"summary", "s"},   {"platforms", {"macos"}}, {"risk", "low"},
                        {"params", {{"type", "object"}}}, {"returns", {{"type", "object"}}},
                        {"timeout_sec", 10}, {"impl", {{"macos", {{"type", "builtin"}}}}}};
}

nlohmann::json fixture_script_function(std::string_view id, std::string_view file, std::string_view script,
                                       std::string_view kind) {
  auto f = fixture_function(id, kind);
  f["impl"] = {{"macos", {{"type", "script"}, {"file", file}, {"sha256", tovelo_common::crypto::sha256_hex(script)}}}};
  return f;
}

std::string write_signed_catalog(const std::filesystem::path& dir, const FixtureCatalog& c,
                                 const tovelo_tools::SigningKey& key) {
  nlohmann::json doc{{"format", c.format}, {"version", c.version}, {"functions", c.functions}};
  // Serialised once: the file, the signature and the return value share this string, so the
  // signature covers exactly what is on disk.
  std::string bytes = doc.dump(2);
  write_file(dir / "catalog.json", bytes);
  for (const auto& [path, script] : c.scripts) write_file(dir / path, script);
  write_file(dir / "catalog.sig.json", tovelo_tools::signature_file(bytes, key, c.signed_at));
  return bytes;
}

}  // namespace tovelo_testing
