#pragma once
// Percent-escapes of URLs (RFC 3986): "%41" becomes "A". A "%" not followed by two hex digits is
// kept as written.

#include <string>
#include <string_view>

namespace tovelo_common::encoding {

// The value of one hexadecimal digit, either case; -1 for any other character.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s);

// application/x-www-form-urlencoded: "+" is a space, then percent-escapes as above.
std::string form_decode(std::string_view s);

}  // namespace tovelo_common::encoding
