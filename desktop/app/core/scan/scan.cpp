/*
 * Turns a scan record into JSON text and back, and grades its result for the status icon. The
 * reader accepts more shapes than the writer produces. Text it rejects becomes an empty optional,
 * which tone_for_scan maps to 0.
 */
#include "app/core/scan/scan.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace core::scan {

std::string to_json(const LastScan& scan) {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("at", scan.at);
  w.json_field("result", scan.result);
  w.end();
  return out;
}

std::optional<LastScan> from_json(std::string_view text) {
  const auto v = tovelo_common::json::read_value(text);
  if (!v) return std::nullopt;
  const nlohmann::json* at = nullptr;
  const nlohmann::json* result = nullptr;
  if (v->is_object()) {
    if (const auto it = v->find("at"); it != v->end()) at = &*it;
    if (const auto it = v->find("result"); it != v->end()) result = &*it;
  } else if (v->is_array() && v->size() == 2) {
    at = &(*v)[0];
    result = &(*v)[1];
  }
  if (at == nullptr || result == nullptr || !result->is_object()) return std::nullopt;
  // An unsigned value above INT64_MAX would turn negative in the signed read below, so it is
  // refused. A float such as 1.5 is no integer and is refused by the next branch.
  if (at->is_number_unsigned()) {
    if (at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  } else if (!at->is_number_integer()) {
    return std::nullopt;
  }
  return LastScan{at->get<std::int64_t>(), *result};
}

std::uint8_t tone_for_scan(const std::optional<LastScan>& scan) {
  if (!scan) return 0;
  const auto it = scan->result.find("attention");
  if (it == scan->result.end() || !it->is_array()) return 1;
  bool any = false;
  // An item without a string severity does not count: [{"severity":"warn"},{}] gives 2, [{}] gives
  // 1, and a "crit" at any position gives 3 at once.
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    const auto s = item.find("severity");
    if (s == item.end() || !s->is_string()) continue;
    if (*s == "crit") return 3;
    any = true;
  }
  return any ? 2 : 1;
}

}  // namespace core::scan
