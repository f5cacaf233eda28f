/*
 * Builds the update address from an API host, fills in its placeholders, and converts minisign
 * public keys between their parts and the Base64 text kept in the settings. An address keeps its
 * placeholders until `fill_endpoint` replaces them for one request. The key decoder and encoder
 * rest on the same byte layout and key id text, so a change to one must be matched in the other.
 * Nothing here keeps state between calls.
 */
#include "app/shell/updater_config.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "app/core/png/png.hpp"
#include "app/shell/updater_build.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"

namespace shell {

namespace enc = tovelo_common::encoding;

namespace {

// The 39-character prefix, 16 hex digits and a line feed make 56 bytes, the key line with its line
// feed 57. Base64 turns these 113 bytes into 38 groups of 4 characters, which is 152.
constexpr std::size_t pubkey_b64_chars = 152;
constexpr std::size_t key_line_chars = 56;
// Two bytes of algorithm mark, 8 of key id and 32 of key. As 14 whole groups of 3 bytes they need
// no Base64 padding.
constexpr std::size_t key_bytes = 42;
constexpr std::string_view key_comment_prefix = "untrusted comment: minisign public key ";

// The search resumes after the inserted text, so a value that itself contains `what` is not
// replaced again and the loop ends. `what` must not be empty, since an empty string is found at
// every position.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
}

// minisign writes the key id as the upper-case hex of the 8 bytes read as a little-endian number.
std::string key_id_hex(std::span<const std::uint8_t, 8> id) {
  std::string out;
  // Counts down from the last byte: 01 02 03 04 05 06 07 08 gives "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace

UpdaterConfig updater_config(std::string_view api_host, std::string pubkey) {
  std::string host(api_host);
  while (!host.empty() && host.back() == '/') host.pop_back();
  return {{host + std::string(update_path)}, std::move(pubkey)};
}

std::string updater_plugin_settings(const UpdaterConfig& config) {
  std::string out;
  tovelo_common::json::ObjectWriter top(out);
  std::string& updater = top.key("updater");
  {
    // The nested object is written straight after its key, so it has to be ended before `top` is.
    tovelo_common::json::ObjectWriter u(updater);
    std::string& list = u.key("endpoints");
    list.push_back('[');
    for (std::size_t i = 0; i < config.endpoints.size(); ++i) {
      if (i) list.push_back(',');
      tovelo_common::json::write_string(list, config.endpoints[i]);
    }
    list.push_back(']');
    u.field("pubkey", config.pubkey);
    u.end();
  }
  top.end();
  return out;
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(endpoint);
  replace_all(out, "{{target}}", target);
  replace_all(out, "{{arch}}", arch);
  replace_all(out, "{{current_version}}", current_version);
  return out;
}

// Chosen when the program is compiled; a system that is neither Apple's nor Windows reports
// "linux".
std::string_view updater_target() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

// Names the processor the program was built for, not the one it runs on, so a 32-bit x86 build on
// a 64-bit machine still asks for "i686".
std::string_view updater_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::expected<MinisignPublicKey, std::string> decode_minisign_pubkey(std::string_view base64) {
  // 152 characters can stand for 112 to 114 bytes depending on padding, so this length alone does
  // not settle the layout and the lines are measured again below.
  if (base64.size() != pubkey_b64_chars) {
    return std::unexpected(fmt::format("the key is {} characters, not {}", base64.size(), pubkey_b64_chars));
  }
  auto file = enc::base64_decode(base64);
  if (!file) return std::unexpected(std::string("the key is not Base64"));
  const std::string text(file->begin(), file->end());
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string::npos || text.empty() || text.back() != '\n') {
    return std::unexpected(std::string("the key file does not have two lines ending in a line feed"));
  }
  const std::string comment = text.substr(0, first_end);
  // Drops the final line feed. If the text has one line only, the count wraps round to the largest
  // value and the substring from the end is empty, which the length check then refuses.
  const std::string key_line = text.substr(first_end + 1, text.size() - first_end - 2);
  if (key_line.find('\n') != std::string::npos) return std::unexpected(std::string("the key file has more than two lines"));
  if (key_line.size() != key_line_chars) {
    return std::unexpected(fmt::format("the key line is {} characters, not {}", key_line.size(), key_line_chars));
  }
  auto raw = enc::base64_decode(key_line);
  if (!raw || raw->size() != key_bytes) return std::unexpected(std::string("the key line does not hold 42 bytes"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("the key is not an Ed25519 key"));
  MinisignPublicKey key;
  key.comment = comment;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  const std::string id = key_id_hex(key.key_id);
  // The size test comes first because stepping 16 characters back from the end of a shorter
  // comment would leave the string. Only the comment's side is upper-cased, so lower-case hex
  // digits are accepted too.
  if (comment.size() < id.size() ||
      !std::equal(id.begin(), id.end(), comment.end() - static_cast<std::ptrdiff_t>(id.size()),
                  [](char a, char b) { return a == std::toupper(static_cast<unsigned char>(b)); })) {
    return std::unexpected(fmt::format("the comment does not end in the key id {}", id));
  }
  if (!tovelo_common::crypto::ed25519_is_curve_point(key.key)) {
    return std::unexpected(std::string("the key is not an Ed25519 public key"));
  }
  return key;
}

// The inverse of `decode_minisign_pubkey`, except that it does not test whether `key` is a curve
// point; the decoder refuses such a key later.
std::string encode_minisign_pubkey(std::span<const std::uint8_t, 8> key_id, std::span<const std::uint8_t, 32> key) {
  std::vector<std::uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), key_id.begin(), key_id.end());
  raw.insert(raw.end(), key.begin(), key.end());
  const std::string file =
      std::string(key_comment_prefix) + key_id_hex(key_id) + "\n" + enc::base64_encode(raw) + "\n";
  return enc::base64_encode(file);
}

BundleSettings bundle_settings() {
  return {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"},
          {"binaries/tovelo-helper"},
          "10.13"};
}

// The decoder reads the caller's bytes through a view without copying them, and the pixels are
// moved into the result.
std::expected<WindowIcon, std::string> decode_png(std::span<const std::uint8_t> png) {
  auto picture = core::png::decode_rgba(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (!picture) return std::unexpected("not a PNG image: " + picture.error());
  return WindowIcon{picture->width, picture->height, std::move(picture->rgba)};
}

std::expected<WindowIcon, std::string> default_window_icon() { return decode_png(build::window_icon_png); }

UpdaterConfig built_in_updater_config() {
  return updater_config(build::update_host, std::string(build::updater_pubkey));
}

}  // namespace shell
