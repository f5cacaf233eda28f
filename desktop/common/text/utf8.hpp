#pragma once
// The one set of UTF-8 helpers: validation, lossy decoding, stepping by characters (Unicode scalar
// values) over any bytes, Unicode white space and trimming, and cutting by characters instead of
// bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovelo_common::text {

// The length (2 to 4) of the valid multi-byte UTF-8 sequence at the start of `bytes`, or 0 when the
// first byte starts none (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8_sequence_length(std::string_view bytes);

// Whether all of `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD: one replacement for each maximal
// prefix of a valid sequence, and one for each byte that starts none.
std::string lossy_utf8(std::string_view bytes);

// The White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// The character that starts at byte `pos` (< size) and its length in bytes. An invalid or cut
// sequence reads as U+FFFD of length 1, so a scan always moves forward.
struct Char {
  char32_t cp;
  std::size_t len;
};
Char char_at(std::string_view bytes, std::size_t pos);
// The character that ends just before byte `pos` (pos > 0); U+FFFD of length 1 when the bytes
// there end no valid sequence.
Char char_before(std::string_view bytes, std::size_t pos);

// Number of characters, each invalid byte counting as one.
std::size_t char_count(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

// The text without Unicode white space at both ends (invalid bytes are no white space).
std::string_view trim_white_space(std::string_view bytes);

// The first `n` characters of valid UTF-8 (all of it when it has fewer).
std::string_view first_chars(std::string_view utf8, std::size_t n);

}  // namespace tovelo_common::text
