#pragma once
// Small UTF-8 and Unicode helpers of the privacy filter. Character properties come from ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace core::redact::text {

// The character at byte `pos` and its length in bytes. An invalid or cut sequence reads as
// U+FFFD of length 1, so scanning always moves forward.
struct Char {
  char32_t cp;
  std::size_t len;
};
Char char_at(std::string_view s, std::size_t pos);
// The character that ends just before byte `pos` (pos > 0).
Char char_before(std::string_view s, std::size_t pos);

bool is_alphabetic(char32_t c);
// A character of the Unicode number categories: decimal digits, letter numbers, other numbers.
bool is_numeric(char32_t c);
bool is_white_space(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Unicode white space trimmed from both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// ASCII lower case; every byte offset stays valid.
std::string ascii_lower(std::string_view s);
// Full Unicode lower-case mapping (root locale).
std::string unicode_lower(std::string_view s);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);

void append_utf8(std::string& out, char32_t cp);

}  // namespace core::redact::text
