#pragma once
// Checking minisign signatures of app releases: the public key as the app configuration holds it
// (base64 of the two-line key file), and a signature file whose key id must be the key's, whose
// signature must verify over the BLAKE2b-512 prehash of the file, and whose global signature must
// verify over that signature and the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// From the configuration's text: base64 of "untrusted comment: …\n<base64 of "Ed", id, key>\n".
std::expected<PublicKey, std::string> read_public_key(std::string_view config_text);

// On success, the trusted comment (the text after "trusted comment: ").
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                               std::string_view data);

// The key id as minisign prints it: 16 upper-case hexadecimal digits, last byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace shell::minisign
