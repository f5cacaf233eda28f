#pragma once
// Signature files ("catalog.sig.json", "manifest.sig.json"), key sets, and the one check that
// decides whether a signed JSON file is validly signed.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tovelo_common::signing {

struct CatalogSignature {
  std::string algorithm;
  std::string key_id;
  std::string catalog_sha256;
  std::string signature;
  std::string signed_at;
  bool operator==(const CatalogSignature&) const = default;
};

struct SignatureError {
  enum class Kind { Json, UnsupportedAlgorithm, UnknownKeyId, BadPublicKey, HashMismatch, BadSignature };
  Kind kind;
  // The JSON reader's description, the algorithm or the key id, by kind.
  std::string detail;

  std::string text() const;
  bool operator==(const SignatureError&) const = default;
};

std::string sha256_hex(std::string_view bytes);

// A key set: a JSON object of key id to the Base64 text of a public key. The error is the JSON
// reader's description.
std::expected<std::map<std::string, std::string>, std::string> read_key_set(std::string_view key_set);

std::expected<CatalogSignature, SignatureError> read_signature(std::string_view bytes);

// On success, the signature file's key id.
std::expected<std::string, SignatureError> verify_catalog_signature(std::string_view data,
                                                                    std::string_view signature_file,
                                                                    std::string_view key_set);

}  // namespace tovelo_common::signing
