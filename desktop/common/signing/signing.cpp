/*
 * Parses signature records and key sets from JSON and checks a document against both. The
 * verifying function reads the record, uses its key id to pick one public key from the set,
 * compares SHA-256 digests, then runs Ed25519 over the document's own bytes. The first failing
 * step decides the error kind, so reordering steps changes what callers see for input with several
 * faults. No state is kept between calls.
 */
#include "common/signing/signing.hpp"

#include <map>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/reader.hpp"

namespace tovelo_common::signing {

std::string SignatureError::text() const {
  switch (kind) {
    case Kind::Json: return fmt::format("the signature file is not valid JSON: {}", detail);
    case Kind::UnsupportedAlgorithm: return fmt::format("unsupported algorithm \"{}\"", detail);
    case Kind::UnknownKeyId: return fmt::format("unknown key id \"{}\"", detail);
    case Kind::BadPublicKey: return fmt::format("bad public key \"{}\"", detail);
    case Kind::HashMismatch: return "catalog.json has changed since it was signed";
    case Kind::BadSignature: return "the signature does not match";
  }
  return {};
}

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

std::expected<CatalogSignature, SignatureError> read_signature(std::string_view bytes) {
  auto r = json::read(bytes, [](json::Reader& rd) {
    CatalogSignature s;
    // The order here is the array form's element order and must also match `names` below; swapping
    // two entries would put texts in the wrong members.
    std::string* slots[] = {&s.algorithm, &s.key_id, &s.catalog_sha256, &s.signature, &s.signed_at};
    if (rd.peek() == json::Token::Array) {
      // The same record written as an array of its five texts in member order.
      rd.begin_array("struct CatalogSignature");
      std::size_t n = 0;
      while (rd.next_element()) {
        // Tested before the write, because with five slots filled another element would index past
        // `slots`.
        if (n == 5) rd.fail("invalid length 6, expected struct CatalogSignature with 5 elements");
        *slots[n++] = rd.read_string();
      }
      // An array of three texts leaves n at 3 and is reported as "invalid length 3".
      if (n < 5) rd.fail(fmt::format("invalid length {}, expected struct CatalogSignature with 5 elements", n));
      return s;
    }
    rd.begin_object("struct CatalogSignature");
    json::ObjectFields f(rd, {"algorithm", "key_id", "catalog_sha256", "signature", "signed_at"});
    while (auto key = rd.next_key()) {
      // The value of a key that isn't taken must still be consumed before the next key can be
      // read.
      if (!f.take(*key)) {
        rd.skip_value();
        continue;
      }
      static constexpr std::string_view names[] = {"algorithm", "key_id", "catalog_sha256", "signature",
                                                   "signed_at"};
      // The index links both tables: "key_id" matches at i = 1 and is read into slots[1], which is
      // s.key_id.
      for (std::size_t i = 0; i < 5; ++i) {
        if (*key == names[i]) *slots[i] = rd.read_string();
      }
    }
    // Members may come in any order, so absence can be judged only after the last key.
    f.require({"algorithm", "key_id", "catalog_sha256", "signature", "signed_at"});
    return s;
  });
  if (!r) return std::unexpected(SignatureError{SignatureError::Kind::Json, r.error().message()});
  return std::move(*r);
}

// A repeated key id keeps its last value. Key texts stay undecoded here, so a malformed one
// matters only when a signature selects it.
std::expected<std::map<std::string, std::string>, std::string> read_key_set(std::string_view key_set) {
  auto keys = json::read(key_set, [](json::Reader& rd) {
    std::map<std::string, std::string> m;
    rd.begin_object("a map");
    while (auto key = rd.next_key()) m.insert_or_assign(std::move(*key), rd.read_string());
    return m;
  });
  if (!keys) return std::unexpected(keys.error().message());
  return std::move(*keys);
}

std::expected<std::string, SignatureError> verify_catalog_signature(std::string_view data,
                                                                    std::string_view signature_file,
                                                                    std::string_view key_set) {
  using Kind = SignatureError::Kind;
  auto sig = read_signature(signature_file);
  if (!sig) return std::unexpected(sig.error());
  // The match is exact, so "Ed25519" is refused.
  if (sig->algorithm != "ed25519") return std::unexpected(SignatureError{Kind::UnsupportedAlgorithm, sig->algorithm});

  auto keys = read_key_set(key_set);
  if (!keys) return std::unexpected(SignatureError{Kind::Json, keys.error()});

  auto key = keys->find(sig->key_id);
  if (key == keys->end()) return std::unexpected(SignatureError{Kind::UnknownKeyId, sig->key_id});

  // Digests are compared as text, so letter case counts.
  if (sha256_hex(data) != sig->catalog_sha256) return std::unexpected(SignatureError{Kind::HashMismatch, {}});

  auto pk = encoding::base64_decode(key->second);
  // The null test must come first, since the later tests dereference the decoded key.
  if (!pk || pk->size() != 32 || !crypto::ed25519_is_curve_point(*pk)) {
    return std::unexpected(SignatureError{Kind::BadPublicKey, sig->key_id});
  }
  auto raw_sig = encoding::base64_decode(sig->signature);
  // Undecodable or wrongly sized signatures get the same error as a mismatch.
  if (!raw_sig || raw_sig->size() != 64) return std::unexpected(SignatureError{Kind::BadSignature, {}});

  switch (crypto::ed25519_verify(*pk, *raw_sig, crypto::bytes_of(data))) {
    case crypto::VerifyResult::Ok: return sig->key_id;
    case crypto::VerifyResult::BadPublicKey: return std::unexpected(SignatureError{Kind::BadPublicKey, sig->key_id});
    case crypto::VerifyResult::BadSignature: break;
  }
  return std::unexpected(SignatureError{Kind::BadSignature, {}});
}

}  // namespace tovelo_common::signing
