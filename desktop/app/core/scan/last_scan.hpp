#pragma once
// Reading the last health scan from the settings, and the one member of the DNS test's result that
// the app reads.

#include <optional>
#include <string_view>

#include "app/core/db/db.hpp"
#include "app/core/scan/scan.hpp"
#include "common/json/reader.hpp"

namespace core::scan {

// The stored scan; no row, a database failure or a text that does not read give none.
std::optional<LastScan> last_scan(const db::Db& db);

// The built-in DNS test and its verdict: the member "ok" when it is a boolean, else false.
inline constexpr std::string_view dns_test_function = "network.dns_test";
bool dns_test_ok(const tovelo_common::json::Value& result);

}  // namespace core::scan
