/*
 * Reads the updater's public key and checks a release archive against its signature file. verify
 * goes from cheap to costly: the file's form, then the key id, then the signature over the
 * archive's digest, and last the global signature over the comment. The first check that fails
 * ends it with an error text, and the comment is handed back after both signatures have matched.
 */
#include "app/shell/minisign.hpp"

#include "app/shell/updater_config.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"

namespace shell::minisign {

namespace cr = tovelo_common::crypto;

namespace {

// Splits at line feeds and drops a carriage return before them, so "a\r\nb\n" gives "a" and "b"
// with no empty line at the end. The views point into the text passed in.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> b64(std::string_view s) {
  return tovelo_common::encoding::base64_decode(s);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  // Walks from the last byte to the first: 01 02 03 04 05 06 07 08 becomes "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, std::string> read_public_key(std::string_view config_text) {
  // The app configuration's own check of the key's form.
  auto decoded = decode_minisign_pubkey(config_text);
  if (!decoded) return std::unexpected(std::string("the updater's public key is not a minisign key"));
  return PublicKey{decoded->key_id, decoded->key};
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                               std::string_view data) {
  const auto lines = lines_of(signature_file);
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  // Four lines are needed: a comment, the signature, the signed comment and the global signature.
  // Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the release signature is not a minisign signature"));
  }
  auto sig = b64(lines[1]);
  auto global = b64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is 64 bare bytes. The fixed offsets below rely on these sizes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(std::string("the release signature is not a minisign signature"));
  }
  // Only the prehashed form: the whole archive is never signed as it is.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return std::unexpected(std::string("the release signature is not prehashed"));
  std::array<std::uint8_t, 8> id{};
  std::copy_n(sig->begin() + 2, 8, id.begin());
  // Compared before any verifying, so a release signed with another key gets an error naming both
  // ids.
  if (id != key.key_id) {
    return std::unexpected(fmt::format("the release was signed with key {}, not with the updater's key {}",
                                       key_id_text(id), key_id_text(key.key_id)));
  }
  const cr::Bytes signature(sig->data() + 10, 64);
  // In the prehashed form the signed message is this 64-byte digest, not the archive itself.
  const auto digest = cr::blake2b_512(cr::bytes_of(data));
  if (cr::ed25519_verify(key.key, signature, digest) != cr::VerifyResult::Ok) {
    return std::unexpected(std::string("the release signature does not match the archive"));
  }
  const std::string_view trusted = lines[2].substr(trusted_prefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this very signature.
  std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (cr::ed25519_verify(key.key, *global, signed_comment) != cr::VerifyResult::Ok) {
    return std::unexpected(std::string("the release signature's trusted comment was changed"));
  }
  return std::string(trusted);
}

}  // namespace shell::minisign
