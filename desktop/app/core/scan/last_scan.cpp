#include "app/core/scan/last_scan.hpp"

#include "app/core/settings/settings.hpp"
#include "common/json/writer.hpp"

namespace core::scan {

namespace json = tovelo_common::json;

void LastScan::serialize(std::string& out) const {
  json::ObjectWriter w(out);
  w.field("at", at);
  w.json_field("result", result);
  w.end();
}

json::Value LastScan::to_json_value() const {
  return json::Value{{"at", at}, {"result", result}};
}

std::optional<LastScan> LastScan::parse(std::string_view text) {
  auto read = json::read_value(text);
  if (!read) return std::nullopt;
  const json::Value& v = *read;
  const json::Value* at = nullptr;
  const json::Value* result = nullptr;
  if (v.is_object()) {
    if (auto i = v.find("at"); i != v.end()) at = &*i;
    if (auto i = v.find("result"); i != v.end()) result = &*i;
  } else if (v.is_array() && v.size() == 2) {
    at = &v[0];
    result = &v[1];
  }
  if (!at || !result || !result->is_object()) return std::nullopt;
  if (!at->is_number_integer()) return std::nullopt;
  if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return LastScan{at->get<std::int64_t>(), *result};
}

std::optional<LastScan> last_scan(const db::Db& db) {
  auto raw = settings::get_raw(db, settings::key_last_scan);
  if (!raw || !*raw) return std::nullopt;
  return LastScan::parse(**raw);
}

bool dns_test_ok(const json::Value& result) {
  if (!result.is_object()) return false;
  auto i = result.find("ok");
  return i != result.end() && i->is_boolean() && i->get<bool>();
}

}  // namespace core::scan
