#pragma once
// Small scanning steps over a tool's UTF-8 text, shared by the parsers of the built-in functions:
// white space and digits in the Unicode sense, as the tools' patterns read them.

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/core/redact/text_util.hpp"

namespace functions::system::scan {

// The character at a byte offset and its length; an invalid sequence reads as U+FFFD of length 1.
using core::redact::text::Char;
using core::redact::text::char_at;

bool ws_at(std::string_view s, std::size_t i);
// The first byte at or after `i` that does not start white space (or a decimal digit).
std::size_t skip_ws(std::string_view s, std::size_t i);
std::size_t skip_digits(std::string_view s, std::size_t i);

// A standard decimal float without sign, all of `t`.
std::optional<double> read_f64(std::string_view t);

// The digits of the first `<prefix> = <digits>` (blanks allowed around "=").
std::optional<std::string_view> number_after(std::string_view text, std::string_view prefix);

}  // namespace functions::system::scan
