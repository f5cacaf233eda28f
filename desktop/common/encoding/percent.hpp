#pragma once
// Percent-escapes of URLs (RFC 3986): "%41" becomes "A". A "%" not followed by two hex digits is
// kept as written.

#include <string>
#include <string_view>

namespace tovelo_common::encoding {

std::string percent_decode(std::string_view s);

}  // namespace tovelo_common::encoding
