#pragma once
// Our own code signature for executables: a detached Ed25519 signature over the executable's
// exact bytes together with the signing team's id, kept beside the executable in
// "<executable>.tvsig". A team key set (JSON object of team id to Base64 public key) decides
// which teams' signatures count.

#include <expected>
#include <string>
#include <string_view>

namespace tovelo_helper::codesign {

inline constexpr std::string_view signature_suffix = ".tvsig";

struct CodeSignature {
  std::string algorithm;   // "ed25519"
  std::string team_id;
  std::string exe_sha256;  // lower-case hex of the executable's bytes
  std::string signature;   // Base64 of the 64-byte signature over signed_message()
};

// What the signature covers: a fixed prefix, the team id and the executable's hash, so a
// signature can be moved neither to other bytes nor to another team.
std::string signed_message(std::string_view team_id, std::string_view exe_sha256);

std::string write_signature(const CodeSignature& sig);
std::expected<CodeSignature, std::string> read_signature(std::string_view text);

enum class Verdict { Valid, NotSigned };

// Verifies `signature_text` for the executable `exe_bytes` against `team_key_set`. Valid means:
// the signature file reads, names an algorithm and a team the key set holds, its hash equals the
// bytes' hash and the signature verifies strictly. The team id is then the signature's.
struct Verification {
  Verdict verdict = Verdict::NotSigned;
  std::string team_id;
};
Verification verify(std::string_view exe_bytes, std::string_view signature_text, std::string_view team_key_set);

}  // namespace tovelo_helper::codesign
