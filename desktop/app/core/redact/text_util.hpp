#pragma once
// The privacy filter's Unicode helpers beyond the shared UTF-8 ones: character properties and
// case mapping come from ICU.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text/utf8.hpp"

namespace core::redact::text {

using tovelo_common::text::append_utf8;
using tovelo_common::text::Char;
using tovelo_common::text::char_at;
using tovelo_common::text::char_before;
using tovelo_common::text::char_count;
using tovelo_common::text::is_white_space;
using tovelo_common::text::trim_white_space;

bool is_alphabetic(char32_t c);
// A character of the Unicode number categories: decimal digits, letter numbers, other numbers.
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

inline bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// ASCII lower case; every byte offset stays valid.
std::string ascii_lower(std::string_view s);
// Full Unicode lower-case mapping (root locale).
std::string unicode_lower(std::string_view s);

}  // namespace core::redact::text
