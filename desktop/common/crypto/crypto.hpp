#pragma once
// Hashes and Ed25519 on libsodium; the one place this system calls them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovelo_common::crypto {

using Bytes = std::span<const std::uint8_t>;
inline Bytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::array<std::uint8_t, 32> sha256(Bytes data);
std::array<std::uint8_t, 64> sha512(Bytes data);
// BLAKE2b with a 64-byte digest and no key (the prehash of minisign signatures).
std::array<std::uint8_t, 64> blake2b_512(Bytes data);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(Bytes data);
inline std::string sha256_hex(std::string_view data) { return sha256_hex(bytes_of(data)); }

// SHA-256 over data given in parts, for files read in a streaming pass.
class Sha256Stream {
 public:
  Sha256Stream();
  void update(Bytes data);
  std::array<std::uint8_t, 32> finish();

 private:
  alignas(16) std::array<std::uint8_t, 128> state_{};
};

struct Ed25519KeyPair {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium form: seed followed by the public key
};

Ed25519KeyPair ed25519_generate();
Ed25519KeyPair ed25519_from_seed(std::span<const std::uint8_t, 32> seed);
std::array<std::uint8_t, 64> ed25519_sign(const Ed25519KeyPair& key, Bytes message);

// True when the 32 bytes decode to a point of the Edwards curve (RFC 8032 section 5.1.3),
// whatever its order.
bool ed25519_is_curve_point(Bytes public_key);

enum class VerifyResult { Ok, BadPublicKey, BadSignature };

// Strict RFC 8032 verification: a key that is no curve point is BadPublicKey; a small-order key,
// a non-canonical S, an invalid or small-order R, or a mismatch is BadSignature.
VerifyResult ed25519_verify(Bytes public_key, Bytes signature, Bytes message);

}  // namespace tovelo_common::crypto
