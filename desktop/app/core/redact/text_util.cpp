/*
 * Classifies characters and lowers text, with plain comparisons for ASCII and ICU for the rest.
 * ascii_lower() keeps the length, so offsets found in its result fit the source, while
 * unicode_lower() may change the length and hands pure ASCII text to ascii_lower().
 */
#include "app/core/redact/text_util.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace core::redact::text {

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // The number categories (Nd, Nl, No): CJK numerals such as U+4E00 have a numeric value but are
  // letters, and stay letters here.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s.size(), '\0');
  // Eight bytes at a time: texts are lowered several times per filter run.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    // High bit set in each byte that is >= 'A' and <= 'Z' (ASCII only; bytes >= 0x80 excluded).
    const std::uint64_t ascii = ~w & high;
    // With the top bit masked off, adding 0x3F sets it from 'A' up (0x41 gives 0x80, 0x40 only
    // 0x7F), and adding 0x25 sets it from '[' up. No sum exceeds 0xBE, so nothing carries into the
    // next byte. The mark 0x80 shifted right by two is 0x20, the ASCII case bit.
    const std::uint64_t ge_a = (w & ~high) + (ones * (0x80 - 'A'));
    const std::uint64_t gt_z = (w & ~high) + (ones * (0x80 - 'Z' - 1));
    const std::uint64_t upper = ascii & ge_a & ~gt_z & high;
    w |= upper >> 2;
    std::memcpy(out.data() + i, &w, 8);
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The unsigned subtraction wraps for bytes below 'A', so one comparison tests both ends of the
    // range: '0' gives 239, which is not under 26.
    out[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
  return out;
}

std::string unicode_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  // The first call only measures, so a buffer overflow status is expected here. Malformed bytes
  // become U+FFFD.
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
  status = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(in.data(), len16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
  // Lower case can be longer than its source: U+0130 becomes an i and a combining dot.
  std::vector<UChar> low(in.size() * 3 + 4);
  status = U_ZERO_ERROR;
  const int32_t low_len = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(), len16, "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, low.data(), low_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(len8) + 1);
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8 + 1, nullptr, low.data(), low_len, &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

}  // namespace core::redact::text
