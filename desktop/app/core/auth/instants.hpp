#pragma once
// ISO 8601 instants as the service writes them (UTC with milliseconds).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core::auth::instants {

// YYYY-MM-DDThh:mm:ss.mmmZ
std::string iso8601(std::int64_t ms);
// Accepts YYYY-MM-DDThh:mm:ss[.fraction] with "Z" or "+00:00", white space around it ignored.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

}  // namespace core::auth::instants
