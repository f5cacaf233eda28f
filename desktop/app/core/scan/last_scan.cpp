/*
 * Looks up the stored scan text and leaves its parsing to from_json, and reads the verdict from a
 * DNS test result.
 */
#include "app/core/scan/last_scan.hpp"

#include "app/core/settings/settings.hpp"

namespace core::scan {

std::optional<LastScan> last_scan(const db::Db& db) {
  auto raw = settings::get_raw(db, settings::key_last_scan);
  // The lookup and the value inside it can each be empty; both mean no scan.
  if (!raw || !*raw) return std::nullopt;
  return from_json(**raw);
}

bool dns_test_ok(const tovelo_common::json::Value& result) {
  if (!result.is_object()) return false;
  auto i = result.find("ok");
  return i != result.end() && i->is_boolean() && i->get<bool>();
}

}  // namespace core::scan
