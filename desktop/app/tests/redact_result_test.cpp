/*
 * Runs whole JSON results through the redactor and compares them with the expected output. The
 * function name selects which fields turn into tokens outright, which get a reduced filter and
 * which get the full one; names found in the token fields are registered first, so they are then
 * replaced in the rest of the same result. Each call builds a new redactor, but the alias database
 * lasts for the whole test, so token numbers carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include "app/core/redact/redactor.hpp"
#include "redact_support.hpp"

namespace {

using core::redact::DeviceFacts;
using core::redact::Kind;
using core::redact::Redactor;
using tovelo_common::json::Value;

// Sets only the user name and home folder, so USER_1 is the one token that device facts bring into
// these tests.
DeviceFacts facts() {
  DeviceFacts f;
  f.user_name = "jane";
  f.home_folder = "/Users/jane";
  return f;
}

class RedactResultTest : public ::testing::Test {
 protected:
  redact_test::AliasDb store;
  // The value is changed in place and returned. A failure is reported to the test without ending
  // it, so the comparison that follows may fail too.
  Value redact(const std::string& function, const std::string& json) {
    Value v = Value::parse(json);
    auto r = Redactor(store.aliases(), facts()).redact_result(function, v);
    if (!r) ADD_FAILURE() << r.error().text();
    return v;
  }
  std::optional<std::string> column(const std::string& sql) { return store.scalar(sql); }
};

struct PointerCase {
  const char* function;
  const char* input;
  const char* expected;
};

// Wi-Fi and printer fields become tokens; the names they bring in are then filtered elsewhere.
TEST_F(RedactResultTest, AliasedFields) {
  // The order matters, as all cases share one database: Sunrise is WIFI_1 from the first case on,
  // and Moonset, Dawn Patrol and Evening Star take 2 to 4. Empty strings and numbers in a token
  // field stay as they are. Model fields keep printer names, which often look like model names,
  // but lose Wi-Fi names: Laser_2 Pro Sunrise becomes Laser_2 Pro WIFI_1.
  const PointerCase cases[] = {
      {"network.wifi_details", R"({"network":"Sunrise","note":"on Sunrise"})",
       R"({"network":"WIFI_1","note":"on WIFI_1"})"},
      {"network.wifi_scan", R"({"networks":[{"network":"Moonset"},{"network":""},{"network":7}],"saved_in_range":["Moonset","Dawn Patrol"],"message":"Moonset is near"})",
       R"({"message":"WIFI_2 is near","networks":[{"network":"WIFI_2"},{"network":""},{"network":7}],"saved_in_range":["WIFI_2","WIFI_3"]})"},
      {"network.join_known_wifi", R"({"network":"Sunrise","previous":"Evening Star"})",
       R"({"network":"WIFI_1","previous":"WIFI_4"})"},
      {"printer.queue", R"({"jobs":[{"printer":"Office_4","title":"Office_4 report"}]})",
       R"({"jobs":[{"printer":"PRINTER_1","title":"PRINTER_1 report"}]})"},
      {"printer.readd", R"({"name":"Laser_2"})", R"({"name":"PRINTER_2"})"},
      {"printer.find_on_network", R"({"printer":"Laser_2","found_model":"Laser_2 Pro Sunrise"})",
       R"({"found_model":"Laser_2 Pro WIFI_1","printer":"PRINTER_2"})"},
      {"printer.set_address", R"({"printer":"Office_4"})", R"({"printer":"PRINTER_1"})"},
      {"scanner.status", R"({"all_in_ones":[{"printer":"Scan_9","model":"Scan_9 Sunrise"}],"usb":[{"model":"Office_4"}]})",
       R"({"all_in_ones":[{"model":"Scan_9 WIFI_1","printer":"PRINTER_3"}],"usb":[{"model":"Office_4"}]})"},
      {"scanner.find_on_network", R"({"scanners":[{"printer":"Office_4","model":"Office_4 x"}]})",
       R"({"scanners":[{"model":"Office_4 x","printer":"PRINTER_1"}]})"},
      {"printer.supplies", R"({"printers":[{"printer":"Office_4"}],"supplies":[{"printer":"Laser_2","level":5}]})",
       R"({"printers":[{"printer":"PRINTER_1"}],"supplies":[{"level":5,"printer":"PRINTER_2"}]})"},
      // A name holding a token-like run, here even its own token: the message loses it too.
      {"network.wifi_details", R"({"network":"Jane_WIFI_5G","note":"Connected to Jane_WIFI_5G tonight"})",
       R"({"network":"WIFI_5","note":"Connected to WIFI_5 tonight"})"},
  };
  for (const PointerCase& c : cases) EXPECT_EQ(redact(c.function, c.input), Value::parse(c.expected)) << c.function;
}

// App fields pass the filter with printer and Wi-Fi names off; the user name still goes.
TEST_F(RedactResultTest, AppFields) {
  // The same name is registered as a network and as a printer, so an app field that keeps it shows
  // that both filters are off there.
  ASSERT_TRUE(store.aliases().alias_for(Kind::Wifi, "Notes Net", false));
  ASSERT_TRUE(store.aliases().alias_for(Kind::Printer, "Notes Net", false));
  const char* same = "Notes Net by jane";
  const char* filtered = "Notes Net by USER_1";
  struct AppCase {
    const char* function;
    std::string pointer_json;  // the result, with X where the app text stands
  };
  const AppCase cases[] = {
      {"battery.drain_report", R"({"awake_holders":[{"app_id":X,"name":X}]})"},
      {"camera.status",
       R"({"in_use_by":[{"app_id":X,"name":X}],"camera_apps_open":[{"app_id":X,"name":X}],"permission_answers":[{"app_id":X,"name":X}],"camera_addons":[{"name":X}]})"},
      {"apps.installed", R"({"apps":[{"app_id":X,"name":X}]})"},
      {"browser.addons", R"({"safari":[{"name":X,"app":X,"app_id":X}],"addons":[{"name":X}]})"},
      {"apps.remove", R"({"app_id":X,"name":X})"},
      {"apps.update_status", R"({"updates":[{"app_id":X,"name":X}]})"},
      {"system.crash_reports", R"({"apps":[{"app_id":X,"name":X,"add_on":X}],"restarts":{"add_on":X}})"},
      {"system.login_items", R"({"items":[{"name":X}]})"},
      {"system.set_login_item", R"({"name":X})"},
      {"system.top_apps", R"({"apps":[{"app_id":X,"name":X}]})"},
      {"system.update_status", R"({"settings_app":{"app_id":X,"name":X}})"},
  };
  const auto fill = [](std::string s, const std::string& with) {
    // Ends when no X is left, so the inserted text must not contain one, or the loop would never
    // finish. The templates may use a capital X for nothing else.
    for (std::size_t p; (p = s.find('X')) != std::string::npos;) s.replace(p, 1, with);
    return s;
  };
  for (const AppCase& c : cases) {
    // The quotes are added here because X stands for a whole JSON string.
    EXPECT_EQ(redact(c.function, fill(c.pointer_json, std::string("\"") + same + "\"")),
              Value::parse(fill(c.pointer_json, std::string("\"") + filtered + "\"")))
        << c.function;
  }
  // Elsewhere in the same result, and for an unknown function, the full filter runs.
  EXPECT_EQ(redact("apps.installed", R"({"apps":[{"version":"Notes Net"}]})"),
            Value::parse(R"({"apps":[{"version":"PRINTER_1"}]})"));
  // Strings are filtered at any depth, while the number and null pass through. In the path only
  // the user name changes.
  EXPECT_EQ(redact("no.such_function", R"({"a":["Notes Net", 3, null, {"b":"/Users/jane/x"}]})"),
            Value::parse(R"({"a":["PRINTER_1", 3, null, {"b":"/Users/USER_1/x"}]})"));
}

TEST_F(RedactResultTest, PrinterList) {
  // Takes PRINTER_1 before the call, so Office_4 becomes PRINTER_2. It also shows that the model
  // field keeps a text that is a known printer name.
  ASSERT_TRUE(store.aliases().alias_for(Kind::Printer, "HP LaserJet", false));
  // Covers a queue with a separate shown name, one whose shown name is the queue name, entries
  // with a missing or empty name, and a bare string.
  const Value out = redact("printer.list", R"({"printers":[
      {"name":"Office_4","display_name":"Office printer","model":"HP LaserJet"},
      {"name":"Same_1","display_name":"Same_1"},
      {"display_name":"Office printer upstairs","model":"x"},
      {"name":"","display_name":"HP LaserJet"},
      "Office_4"],
      "summary":"Office printer is ready"})");
  // Name and shown name of one printer share a token. Without a usable name, display_name is
  // treated as ordinary text: the known part becomes PRINTER_2 and upstairs stays.
  EXPECT_EQ(out, Value::parse(R"({"printers":[
      {"name":"PRINTER_2","display_name":"PRINTER_2","model":"HP LaserJet"},
      {"name":"PRINTER_3","display_name":"PRINTER_3"},
      {"display_name":"PRINTER_2 upstairs","model":"x"},
      {"name":"","display_name":"PRINTER_1"},
      "PRINTER_2"],
      "summary":"PRINTER_2 is ready"})"));
  // The shown name is stored for restoring later. Same_1 repeats its queue name, so nothing is
  // stored for it.
  EXPECT_EQ(column("SELECT shown FROM aliases WHERE alias = 'PRINTER_2'"), "Office printer");
  EXPECT_EQ(column("SELECT shown FROM aliases WHERE alias = 'PRINTER_3'"), std::nullopt);
}

// A value at an aliased field that did not become a token is filtered like any other text.
TEST_F(RedactResultTest, UnaliasedValuesAtAliasedFieldsAreFiltered) {
  // An object and an array stand where a network name is expected. Neither can become a token, but
  // the strings inside them must still lose the user name.
  const Value out = redact("network.wifi_scan",
                           R"({"networks":[{"network":{"name":"jane's net","ssid":"/Users/jane"}}],"saved_in_range":[["jane"]]})");
  EXPECT_EQ(out, Value::parse(R"({"networks":[{"network":{"name":"USER_1's net","ssid":"/Users/USER_1"}}],"saved_in_range":[["USER_1"]]})"));
}

TEST_F(RedactResultTest, CommonWifiShownInAWifiFieldIsLookedForAfterwards) {
  // Only registered at this point, so the name would not be searched for in text. A failed call
  // counts as 0 and stops the test.
  ASSERT_EQ(store.aliases().know_wifi({"Home WiFi"}).value_or(0), 1u);
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "0");
  EXPECT_EQ(redact("network.wifi_details", R"({"network":"Home WiFi","note":"Home WiFi is slow"})"),
            Value::parse(R"({"network":"WIFI_1","note":"WIFI_1 is slow"})"));
  // Appearing in a Wi-Fi field changed the mark from 0 to NULL. That is why the note in the same
  // result was filtered too.
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), std::nullopt);
}

TEST_F(RedactResultTest, PointersReachOnlyTheirShapes) {
  // "*" meeting an object and a key meeting an array reach nothing; the values are filtered text.
  EXPECT_EQ(redact("network.wifi_scan", R"({"networks":{"network":"Sunrise"},"saved_in_range":{"a":"Sunrise"}})"),
            Value::parse(R"({"networks":{"network":"Sunrise"},"saved_in_range":{"a":"Sunrise"}})"));
  // Here the root itself is an array, so the key network has nothing to apply to.
  EXPECT_EQ(redact("network.wifi_details", R"(["Sunrise"])"), Value::parse(R"(["Sunrise"])"));
  // No pointer matched, so Sunrise was never registered, which is also why it stays readable in
  // these results.
  EXPECT_EQ(column("SELECT COUNT(*) FROM aliases WHERE kind = 'wifi'"), "0");
  // A pointer is a list of steps from the root, where * stands for each element of an array.
  EXPECT_EQ(core::redact::pointers_for(core::redact::WIFI_POINTERS, "network.wifi_scan"),
            (std::vector<core::redact::Segments>{{"networks", "*", "network"}, {"saved_in_range", "*"}}));
}

TEST_F(RedactResultTest, FailureEndsTheCall) {
  // Without the table no alias can be read or stored, so the call must report the error instead of
  // passing the result on as redacted. Other tests are not affected, as each has its own database.
  store.exec("DROP TABLE aliases");
  Value v = Value::parse(R"({"network":"Sunrise"})");
  const auto r = Redactor(store.aliases(), facts()).redact_result("network.wifi_details", v);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("database error: ")) << r.error().text();
}

}  // namespace
