#pragma once
// Making signatures, for the project's signing tool and for tests. The programs themselves only
// verify; nothing here is linked into them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/crypto.hpp"

namespace tovelo_tools {

struct SigningKey {
  std::string key_id;
  tovelo_common::crypto::Ed25519KeyPair pair;

  static SigningKey generate(std::string key_id);
  // The key set text with this key alone: {"<key_id>":"<Base64 public key>"}.
  std::string key_set() const;
  std::string public_key_base64() const;
  // {"key_id":"...","seed":"<Base64 of the 32-byte seed>"}
  std::string secret_file_text() const;
  static std::expected<SigningKey, std::string> from_secret_file_text(std::string_view text);
};

// A signature file for `data`: {"algorithm":"ed25519","key_id":...,"catalog_sha256":...,
// "signature":...,"signed_at":...}.
std::string signature_file(std::string_view data, const SigningKey& key, std::string_view signed_at);

// Signs `<dir>/catalog.json` into `<dir>/catalog.sig.json`.
std::expected<void, std::string> sign_catalog_dir(const std::filesystem::path& dir, const SigningKey& key,
                                                  std::string_view signed_at);

// Reads a secret key file written by `write_secret_key_file`.
std::expected<SigningKey, std::string> load_secret_key_file(const std::filesystem::path& path);
// Writes the key's secret file readable by its owner alone.
std::expected<void, std::string> write_secret_key_file(const std::filesystem::path& path, const SigningKey& key);

// Takes "<name> <value>" out of a tool's arguments and answers the value, or `fallback`.
std::string take_option(std::vector<std::string>& args, std::string_view name, std::string fallback = {});

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_text();

}  // namespace tovelo_tools
