/*
 * Builds a package manifest, signs its serialized text and can lay the whole package out on disk.
 * The signature covers the manifest alone; the files are tied to it through the SHA-256 and size
 * listed for each.
 */
#include "testing/ui_fixtures.hpp"

#include "common/crypto/crypto.hpp"
#include "testing/support.hpp"

namespace tovelo_testing {

nlohmann::json package_manifest(const FixturePackage& p) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [path, bytes] : p.files) {
    files.push_back({{"path", path}, {"sha256", tovelo_common::crypto::sha256_hex(bytes)}, {"size", bytes.size()}});
  }
  return {{"format", p.format}, {"version", p.version}, {"min_core", p.min_core}, {"files", files}};
}

SignedManifest sign_manifest(const nlohmann::json& manifest, const tovelo_tools::SigningKey& key,
                             const std::string& signed_at) {
  SignedManifest s;
  // Serialized once: the same string is signed and returned. Dumping again with another indent
  // would give different bytes, which the signature would not match.
  s.manifest = manifest.dump(2);
  s.signature = tovelo_tools::signature_file(s.manifest, key, signed_at);
  return s;
}

SignedManifest write_signed_package(const std::filesystem::path& dir, const FixturePackage& p,
                                    const tovelo_tools::SigningKey& key) {
  std::filesystem::create_directories(dir);
  for (const auto& [path, bytes] : p.files) {
    std::filesystem::create_directories((dir / path).parent_path());
    write_file(dir / path, bytes);
  }
  auto s = sign_manifest(package_manifest(p), key, p.signed_at);
  // Takes the signed string itself, not a fresh dump.
  write_file(dir / "manifest.json", s.manifest);
  write_file(dir / "manifest.sig.json", s.signature);
  return s;
}

}  // namespace tovelo_testing
