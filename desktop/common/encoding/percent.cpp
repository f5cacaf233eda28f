/*
 * Decodes percent-escapes in one pass that does not reread its own output, so "%2541" becomes
 * "%41".
 */
#include "common/encoding/percent.hpp"

#include <algorithm>

namespace tovelo_common::encoding {

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && s.size() - i >= 3) {
      int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string spaced(s);
  // Must come before decoding: done afterwards, it would also turn the plus that "%2B" yields into
  // a space.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

}  // namespace tovelo_common::encoding
