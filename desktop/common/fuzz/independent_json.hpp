#pragma once
// The independent JSON check the fuzz targets compare the strict reader with: nlohmann's own
// parser. What the strict reader accepts must parse there too, except numbers too large for a
// double, which the strict reader skips unread inside members it ignores and nlohmann refuses.

#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovelo_fuzz {

// The document as nlohmann reads it; nothing when only an out-of-range number divides the two.
// Any other refusal of a text the strict reader took is a fault: the process aborts.
inline std::optional<nlohmann::json> independent_parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& e) {
    // nlohmann reports a number beyond a double's range (406) apart from syntax errors.
    if (e.id == 406) return std::nullopt;
    std::abort();
  } catch (const nlohmann::json::parse_error&) {
    std::abort();
  }
}

}  // namespace tovelo_fuzz
