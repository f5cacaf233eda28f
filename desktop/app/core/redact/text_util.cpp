#include "app/core/redact/text_util.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace core::redact::text {

Char char_at(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(pos);
  if (c0 < 0x80) return {c0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3, cp = c0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (pos + need >= s.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char ci = b(pos + i);
    if ((ci & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (ci & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, need + 1};
}

Char char_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back) --start;
  const Char c = char_at(s, start);
  if (start + c.len == pos) return c;
  return {0xFFFD, 1};
}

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

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const Char c = char_at(s, b);
    if (!is_white_space(c.cp)) break;
    b += c.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    const Char c = char_before(s, e);
    if (!is_white_space(c.cp)) break;
    e -= c.len;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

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
    const std::uint64_t ge_a = (w & ~high) + (ones * (0x80 - 'A'));
    const std::uint64_t gt_z = (w & ~high) + (ones * (0x80 - 'Z' - 1));
    const std::uint64_t upper = ascii & ge_a & ~gt_z & high;
    w |= upper >> 2;
    std::memcpy(out.data() + i, &w, 8);
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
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
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
  status = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<std::size_t>(len16) + 1);
  u_strFromUTF8WithSub(in.data(), len16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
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

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += char_at(s, i).len) ++n;
  return n;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace core::redact::text
