#pragma once
// The last health scan, as kept in the setting `last_scan`, and the status icon's tone made of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core::scan {

struct LastScan {
  std::int64_t at = 0;  // when the scan finished, epoch milliseconds
  nlohmann::json result = nlohmann::json::object();
  bool operator==(const LastScan&) const = default;
};

// {"at": ..., "result": {...}}, in that order.
std::string to_json(const LastScan& scan);
// An object with `at` and `result` (other members ignored), or the array [at, result]; `result`
// must be an object. Anything else is no scan.
std::optional<LastScan> from_json(std::string_view text);

// 0 no scan, 1 nothing to point out, 2 something to point out, 3 something critical.
std::uint8_t tone_for_scan(const std::optional<LastScan>& scan);

}  // namespace core::scan
