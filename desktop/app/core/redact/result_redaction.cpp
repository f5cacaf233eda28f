/*
 * Replaces private names in a function's JSON result by alias tokens, in two passes. The first
 * follows the field paths that the tables list for the function and overwrites Wi-Fi and printer
 * names there with tokens. The second walks the whole value and runs the remaining strings through
 * the text filter, with the model and app tables switching off some name steps for their fields.
 * The paths of the first pass go along into the second, so that finished tokens are not filtered
 * again. An error in either pass can leave the result partly replaced, so the caller must not use
 * it then.
 */
#include "app/core/redact/redactor.hpp"

#include <array>

namespace core::redact {

namespace {

using tovelo_common::json::Value;
using sv = std::string_view;

// Fields that the catalog's functions fill with Wi-Fi network names.
constexpr std::array<sv, 1> wifi_details{"/network"};
// A path that ends in "*" means the array elements themselves: the strings in saved_in_range are
// the names.
constexpr std::array<sv, 2> wifi_scan{"/networks/*/network", "/saved_in_range/*"};
constexpr std::array<sv, 2> join_known_wifi{"/network", "/previous"};
// A row only views its path array, so the arrays need static storage. Function names are compared
// exactly, and a function without a row gets no paths.
constexpr std::array<PointerRow, 3> wifi_rows{{
    {"network.wifi_details", wifi_details},
    {"network.wifi_scan", wifi_scan},
    {"network.join_known_wifi", join_known_wifi},
}};

// Printer names.
constexpr std::array<sv, 1> printer_queue{"/jobs/*/printer"};
constexpr std::array<sv, 1> printer_readd{"/name"};
constexpr std::array<sv, 1> printer_find{"/printer"};
constexpr std::array<sv, 1> printer_set_address{"/printer"};
constexpr std::array<sv, 1> scanner_status_p{"/all_in_ones/*/printer"};
constexpr std::array<sv, 1> scanner_find_p{"/scanners/*/printer"};
constexpr std::array<sv, 2> printer_supplies{"/printers/*/printer", "/supplies/*/printer"};
// printer.list has no row here because its token depends on two fields together; redact_result
// handles it.
constexpr std::array<PointerRow, 7> printer_rows{{
    {"printer.queue", printer_queue},
    {"printer.readd", printer_readd},
    {"printer.find_on_network", printer_find},
    {"printer.set_address", printer_set_address},
    {"scanner.status", scanner_status_p},
    {"scanner.find_on_network", scanner_find_p},
    {"printer.supplies", printer_supplies},
}};

// Device model names.
constexpr std::array<sv, 1> printer_find_m{"/found_model"};
constexpr std::array<sv, 2> scanner_status_m{"/all_in_ones/*/model", "/usb/*/model"};
constexpr std::array<sv, 1> scanner_find_m{"/scanners/*/model"};
constexpr std::array<sv, 1> printer_list_m{"/printers/*/model"};
// These fields are not aliased. Their paths only keep the known printer names from being replaced
// inside a model name.
constexpr std::array<PointerRow, 4> model_rows{{
    {"printer.find_on_network", printer_find_m},
    {"scanner.status", scanner_status_m},
    {"scanner.find_on_network", scanner_find_m},
    {"printer.list", printer_list_m},
}};

// App names and identifiers, login items, browser add-ons.
constexpr std::array<sv, 2> drain_report{"/awake_holders/*/app_id", "/awake_holders/*/name"};
constexpr std::array<sv, 7> camera_status{"/in_use_by/*/app_id",         "/in_use_by/*/name",
                                          "/camera_apps_open/*/app_id",  "/camera_apps_open/*/name",
                                          "/permission_answers/*/app_id", "/permission_answers/*/name",
                                          "/camera_addons/*/name"};
constexpr std::array<sv, 2> apps_installed{"/apps/*/app_id", "/apps/*/name"};
constexpr std::array<sv, 4> browser_addons{"/safari/*/name", "/safari/*/app", "/safari/*/app_id", "/addons/*/name"};
constexpr std::array<sv, 2> apps_remove{"/app_id", "/name"};
constexpr std::array<sv, 2> apps_update_status{"/updates/*/app_id", "/updates/*/name"};
constexpr std::array<sv, 4> crash_reports{"/apps/*/app_id", "/apps/*/name", "/apps/*/add_on", "/restarts/add_on"};
constexpr std::array<sv, 1> login_items{"/items/*/name"};
constexpr std::array<sv, 1> set_login_item{"/name"};
constexpr std::array<sv, 2> top_apps{"/apps/*/app_id", "/apps/*/name"};
constexpr std::array<sv, 2> system_update_status{"/settings_app/app_id", "/settings_app/name"};
// Fields listed here skip both the printer and the Wi-Fi name steps, so an app that shares its
// name with a known network keeps it.
constexpr std::array<PointerRow, 11> app_rows{{
    {"battery.drain_report", drain_report},
    {"camera.status", camera_status},
    {"apps.installed", apps_installed},
    {"browser.addons", browser_addons},
    {"apps.remove", apps_remove},
    {"apps.update_status", apps_update_status},
    {"system.crash_reports", crash_reports},
    {"system.login_items", login_items},
    {"system.set_login_item", set_login_item},
    {"system.top_apps", top_apps},
    {"system.update_status", system_update_status},
}};

Segments split_pointer(sv pointer) {
  while (pointer.starts_with('/')) pointer.remove_prefix(1);
  Segments out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      out.emplace_back(pointer.substr(from, i - from));
      from = i + 1;
    }
  }
  return out;
}

// The result views the strings in `lists`, which must outlive it and stay unchanged.
std::vector<Remainder> as_remainders(const std::vector<Segments>& lists) {
  return std::vector<Remainder>(lists.begin(), lists.end());
}

// Takes one step down the tree: at key "apps", {"apps", "*", "name"} turns into {"*", "name"} and
// {"updates", "*", "name"} drops out. A path that is already used up drops out too, so values
// nested below a listed field do not inherit its treatment.
std::vector<Remainder> narrow(std::span<const Remainder> list, sv segment) {
  std::vector<Remainder> out;
  for (const Remainder& r : list) {
    if (!r.empty() && r.front() == segment) out.push_back(r.subspan(1));
  }
  return out;
}

// An empty remainder means that a path led exactly to the current value.
bool ends_here(std::span<const Remainder> list) {
  for (const Remainder& r : list) {
    if (r.empty()) return true;
  }
  return false;
}

// A string that is exactly one alias token, as the alias steps leave their fields.
bool is_whole_token(const std::string& s) {
  const auto spans = alias_token_spans(s);
  // Text around the token, or a second token beside it, makes this false, and the field then goes
  // through the text filter.
  return spans.size() == 1 && spans.front().first == 0 && spans.front().second == s.size();
}

}  // namespace

const std::span<const PointerRow> WIFI_POINTERS = wifi_rows;
const std::span<const PointerRow> PRINTER_POINTERS = printer_rows;
const std::span<const PointerRow> MODEL_POINTERS = model_rows;
const std::span<const PointerRow> APP_POINTERS = app_rows;

std::vector<Segments> pointers_for(std::span<const PointerRow> table, sv function) {
  std::vector<Segments> out;
  for (const PointerRow& row : table) {
    if (row.function != function) continue;
    for (sv pointer : row.pointers) out.push_back(split_pointer(pointer));
  }
  return out;
}

// Follows the path recursively, with "*" branching into every element of an array. A missing key
// or an unexpected type counts as success and leaves the value as it is, for the later walk in
// redact_value to filter.
Result<void> alias_at(const Redactor& redactor, Value& value, Remainder segments, Kind kind) {
  if (!segments.empty()) {
    if (segments.front() == "*") {
      if (!value.is_array()) return {};
      for (Value& element : value) {
        if (auto r = alias_at(redactor, element, segments.subspan(1), kind); !r) return r;
      }
      return {};
    }
    if (!value.is_object()) return {};
    const auto it = value.find(segments.front());
    if (it == value.end()) return {};
    return alias_at(redactor, *it, segments.subspan(1), kind);
  }
  // An empty string holds no name, so it gets no token.
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return {};
  auto token = redactor.aliases().alias_for(kind, value.get_ref<const std::string&>(), false);
  if (!token) return std::unexpected(token.error());
  // The field is overwritten only after both store calls succeed; on an error it still holds the
  // name.
  if (auto r = redactor.aliases().mark_in_text(*token); !r) return r;
  value = std::move(*token);
  return {};
}

Result<void> Redactor::redact_result(sv function, Value& result) const {
  const std::vector<Segments> wifi = pointers_for(WIFI_POINTERS, function);
  const std::vector<Segments> printers = pointers_for(PRINTER_POINTERS, function);
  for (const Segments& p : wifi) {
    if (auto r = alias_at(*this, result, p, Kind::Wifi); !r) return r;
  }
  for (const Segments& p : printers) {
    if (auto r = alias_at(*this, result, p, Kind::Printer); !r) return r;
  }
  std::vector<Segments> aliased = wifi;
  aliased.insert(aliased.end(), printers.begin(), printers.end());
  // One token is made from name and display_name together and written to both, so the two fields
  // keep pointing to the same printer.
  if (function == "printer.list") {
    if (result.is_object()) {
      const auto list = result.find("printers");
      if (list != result.end() && list->is_array()) {
        for (Value& element : *list) {
          if (!element.is_object()) continue;
          const auto name = element.find("name");
          // An entry without a usable name is skipped, and its display_name is left to the second
          // pass.
          if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
          const auto shown = element.find("display_name");
          // A missing display_name, or one that is not a string, is passed on as empty text.
          const std::string display =
              shown != element.end() && shown->is_string() ? shown->get_ref<const std::string&>() : std::string();
          auto token = aliases_.alias_for_printer(name->get_ref<const std::string&>(), display);
          if (!token) return std::unexpected(token.error());
          *name = *token;
          // An existing display_name is replaced whatever its type; a missing one is not added.
          if (shown != element.end()) *shown = *token;
        }
      }
    }
    // Adding these paths is right even when some entries were skipped, since redact_value leaves a
    // field alone only if it holds exactly one token.
    aliased.push_back({"printers", "*", "name"});
    aliased.push_back({"printers", "*", "display_name"});
  }
  const std::vector<Segments> models = pointers_for(MODEL_POINTERS, function);
  const std::vector<Segments> apps = pointers_for(APP_POINTERS, function);
  auto known = known_names();
  if (!known) return std::unexpected(known.error());
  // The remainders view the local segment lists, which live until this call returns.
  return redact_value(result, *known, as_remainders(models), as_remainders(apps), as_remainders(aliased));
}

Result<void> Redactor::redact_value(Value& value, const KnownNames& known, std::span<const Remainder> models,
                                    std::span<const Remainder> apps, std::span<const Remainder> aliased) const {
  // A field that became a token is left as it is. Anything else there (a number, a list, a name
  // that was not aliased) is filtered like any other text, so nothing slips through unfiltered.
  if (ends_here(aliased) && value.is_string() && is_whole_token(value.get_ref<const std::string&>())) return {};
  if (value.is_string()) {
    bool printers = true;
    bool wifi = true;
    // For /printers/0/model of printer.list, the path shrinks from {"printers", "*", "model"} to
    // an empty one, so printers turns false and wifi stays true. The app test comes first and wins
    // if a field is in both tables.
    if (ends_here(apps)) {
      printers = false, wifi = false;
    } else if (ends_here(models)) {
      printers = false;
    }
    auto out = redact_text_with(value.get_ref<const std::string&>(), known, printers, wifi);
    if (!out) return std::unexpected(out.error());
    value = std::move(*out);
    return {};
  }
  if (value.is_array()) {
    // All elements share the "*" step, so the lists are narrowed once, before the loop; an object
    // has to narrow them again for each key.
    const auto m = narrow(models, "*");
    const auto a = narrow(apps, "*");
    const auto l = narrow(aliased, "*");
    for (Value& element : value) {
      if (auto r = redact_value(element, known, m, a, l); !r) return r;
    }
    return {};
  }
  if (value.is_object()) {
    // Values are rewritten in place and no key is added or removed, which keeps the iterator
    // valid.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const auto m = narrow(models, it.key());
      const auto a = narrow(apps, it.key());
      const auto l = narrow(aliased, it.key());
      if (auto r = redact_value(it.value(), known, m, a, l); !r) return r;
    }
  }
  return {};
}

}  // namespace core::redact
