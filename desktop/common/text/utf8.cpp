/*
 * Validates, decodes, encodes and cuts UTF-8 held in byte strings. utf8_sequence_length decides
 * what counts as a valid multi-byte sequence; validation and char_at rely on it, and char_before,
 * char_count and trimming build on char_at, so they agree on where characters begin. lossy_utf8
 * keeps its own copy of the byte ranges because it must know how far a broken sequence was still
 * good.
 */
#include "common/text/utf8.hpp"

namespace tovelo_common::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// ASCII also gives 0, so callers must handle bytes below 0x80 before they take 0 as invalid.
std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t avail = s.size();
  const unsigned char c = p[0];
  // Leads C0 and C1 are left out because they could only encode values below 0x80, which fit in
  // one byte.
  if (c >= 0xC2 && c <= 0xDF) return (avail >= 2 && continuation(p[1])) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    // E0 80 AF would decode to U+002F, a plain slash, so the second byte must be at least A0.
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Narrowing this range for E0, ED, F0 and F4 rules out overlong forms, surrogates and values
    // above U+10FFFF as early as the second byte.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Counts the bytes accepted so far. E2 82 41 stops at k = 2, giving one U+FFFD for both bytes,
    // and 41 is then read as "A". char_at would give two U+FFFD for the same E2 82, so the
    // character counts of the two can differ.
    std::size_t k = 1;
    while (k < len && i + k < s.size()) {
      auto b = static_cast<unsigned char>(s[i + k]);
      bool ok = k == 1 ? (b >= lo && b <= hi) : continuation(b);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    // k is at least 1, so the loop moves on, and the byte that broke the sequence is read again as
    // a possible start.
    i += k;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Char char_at(std::string_view s, std::size_t pos) {
  const auto c0 = static_cast<unsigned char>(s[pos]);
  if (c0 < 0x80) return {c0, 1};
  const std::size_t len = utf8_sequence_length(s.substr(pos));
  if (len == 0) return {0xFFFD, 1};
  // Keeps the lead byte's payload bits; each later byte adds six. E2 82 AC goes 0x2, 0x82, 0x20AC.
  char32_t cp = len == 2 ? (c0 & 0x1F) : len == 3 ? (c0 & 0x0F) : (c0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  return {cp, len};
}

Char char_before(std::string_view s, std::size_t pos) {
  std::size_t start = pos - 1;
  // A sequence has at most three continuation bytes, so looking further back can't find its lead.
  for (int back = 0; back < 3 && start > 0 && continuation(static_cast<unsigned char>(s[start])); ++back) --start;
  const Char c = char_at(s, start);
  // The sequence must end exactly at pos. For C3 A9 80 with pos 3 the walk reaches C3, whose
  // sequence ends at 2, so the last byte alone is U+FFFD.
  if (start + c.len == pos) return c;
  return {0xFFFD, 1};
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += char_at(s, i).len) ++n;
  return n;
}

// The value picks only the length, so callers must pass a Unicode scalar value. U+00E9 becomes C3
// A9.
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

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Char c = char_at(s, begin);
    if (!is_white_space(c.cp)) break;
    begin += c.len;
  }
  std::size_t end = s.size();
  // Stopping at begin makes text of white space alone come out empty.
  while (end > begin) {
    const Char c = char_before(s, end);
    if (!is_white_space(c.cp)) break;
    end -= c.len;
  }
  return s.substr(begin, end - begin);
}

// Takes a lead byte and the continuation bytes after it as one character, without validating. With
// n = 2, "é😀a" is cut after 2 + 4 = 6 bytes.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && continuation(static_cast<unsigned char>(s[i]))) ++i;
  }
  return s.substr(0, i);
}

}  // namespace tovelo_common::text
