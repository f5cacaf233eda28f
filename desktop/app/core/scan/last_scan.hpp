#pragma once
// The last health scan as kept in the setting "last_scan", and the one member of the DNS test's
// result that the app reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/db/db.hpp"
#include "common/json/reader.hpp"

namespace core::scan {

struct LastScan {
  std::int64_t at = 0;                                                       // ms since the epoch
  tovelo_common::json::Value result = tovelo_common::json::Value::object();  // the health report
  bool operator==(const LastScan&) const = default;

  // {"at":…,"result":…}
  void serialize(std::string& out) const;
  tovelo_common::json::Value to_json_value() const;
  // An object with "at" and "result" (others ignored) or the array [at, result]; result must be
  // an object. Anything else is none.
  static std::optional<LastScan> parse(std::string_view text);
};

// The stored scan; no row, a database failure or a text that does not read give none.
std::optional<LastScan> last_scan(const db::Db& db);

// The built-in DNS test and its verdict: the member "ok" when it is a boolean, else false.
inline constexpr std::string_view dns_test_function = "network.dns_test";
bool dns_test_ok(const tovelo_common::json::Value& result);

}  // namespace core::scan
