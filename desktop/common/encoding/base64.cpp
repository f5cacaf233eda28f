/*
 * Turns bytes into Base64 or hex text and reads Base64 back. Both Base64 encoders run through one
 * routine and differ only in alphabet and padding. The decoder takes four characters at a time
 * through a lookup table built at compile time, and gives nothing at the first character or
 * leftover bit that breaks its rules.
 */
#include "common/encoding/base64.hpp"

#include <array>

namespace tovelo_common::encoding {

namespace {

constexpr char std_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Built from the standard alphabet alone, so "-", "_" and "=" stay at -1 and the decoder refuses
// them as data.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(std_alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto decode_table = make_decode_table();

// Three bytes make 24 bits, cut into four 6-bit indexes from the top. A lone byte 0x4D becomes
// 0x4D0000 with indexes 19 and 16, giving "TQ", or "TQ==" with padding.
std::string encode_with(std::span<const std::uint8_t> b, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = b.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{b[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, std_alphabet, true); }

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode_with(bytes, url_alphabet, false); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts in the final group only; an "=" anywhere else goes to the table and fails
    // there.
    if (last) {
      if (text[i + 3] == '=') pad = 1;
      if (pad && text[i + 2] == '=') pad = 2;
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int d = decode_table[static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)])];
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    if (pad == 0) {
      out.push_back(static_cast<std::uint8_t>(v >> 16));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else if (pad == 1) {
      if (v & 0x3) return std::nullopt;  // non-zero trailing bits
      // Three characters carry 18 bits for two bytes: "TWE=" leaves 0x4D61 here, while "TWF=" has
      // a low bit set and is refused above.
      v >>= 2;
      out.push_back(static_cast<std::uint8_t>(v >> 8));
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      // Two characters carry 12 bits for one byte, so four must be zero: "TQ==" gives 0x4D, "TR=="
      // is refused.
      if (v & 0xF) return std::nullopt;
      v >>= 4;
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace tovelo_common::encoding
