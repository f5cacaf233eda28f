#pragma once
// Our own code signature for executables: a detached Ed25519 signature, kept beside the
// executable in "<executable>.tvsig", over the executable's SHA-256 digest together with the
// signing team's id. A team key set (JSON object of team id to Base64 public key) decides which
// teams' signatures count. The digest is taken in one streaming pass over the open file, so
// checking an executable costs a fixed amount of memory whatever its size; executables larger
// than `max_executable_bytes` are never signed nor accepted.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/crypto/crypto.hpp"

namespace tovelo_helper::codesign {

inline constexpr std::string_view signature_suffix = ".tvsig";
inline constexpr std::uint64_t max_executable_bytes = std::uint64_t{512} << 20;
inline constexpr std::size_t max_signature_bytes = 16 << 10;

struct CodeSignature {
  std::string algorithm;   // "ed25519"
  std::string team_id;
  std::string exe_sha256;  // lower-case hex of the executable's bytes
  std::string signature;   // Base64 of the 64-byte signature over signed_message()
};

// What the signature covers: a fixed prefix, the team id and the executable's digest, so a
// signature can be moved neither to other bytes nor to another team.
std::string signed_message(std::string_view team_id, std::string_view exe_sha256);

std::string write_signature(const CodeSignature& sig);
std::expected<CodeSignature, std::string> read_signature(std::string_view text);

// The lower-case hex SHA-256 of the open file `fd` from its start (read with pread, so the file
// position is left alone); refused when it is no regular file or holds more than `max_bytes`.
std::expected<std::string, std::string> hash_executable(int fd, std::uint64_t max_bytes = max_executable_bytes);

// The signature of `team_id` for an executable with the digest `exe_sha256`.
CodeSignature sign(std::string_view team_id, std::string_view exe_sha256, const tovelo_common::crypto::Ed25519KeyPair& key);

enum class Verdict { Valid, NotSigned };

// Verifies `signature_text` for the open executable `exe_fd` against `team_key_set`. Valid means:
// the signature file reads, names an algorithm and a team the key set holds, the executable's
// digest (taken only after all of that passed) equals the signed one and the signature verifies
// strictly. The team id is then the signature's.
struct Verification {
  Verdict verdict = Verdict::NotSigned;
  std::string team_id;
};
Verification verify(int exe_fd, std::string_view signature_text, std::string_view team_key_set);

}  // namespace tovelo_helper::codesign
