/*
 * Feeds catalog JSON to the reader and checks either the exact complaint or the values that come
 * out. The field table edits one good function entry as a JSON value, while the raw text test
 * builds strings by hand for faults a JSON value cannot hold, such as a repeated key or a byte
 * order mark. Both reduce the result to a string through read_message, where "ok" means accepted.
 * The later tests keep the parsed catalog and check lookup, the Windows view of a function and the
 * writing of undo sections.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "testing/catalog_fixtures.hpp"

namespace cat = tovelo_common::catalog;
using nlohmann::json;

namespace {

// The inner braces turn fn into a one-element array. The array form also holds when fn is itself
// an empty array, which the "not an object" row relies on.
json one_function_catalog(const json& fn) { return json{{"format", 1}, {"version", "v"}, {"functions", {fn}}}; }

// Success and failure share one string type so a table can compare both with a single EXPECT_EQ;
// the parsed catalog itself is dropped.
std::string read_message(const std::string& text) {
  auto r = cat::read_catalog(text);
  return r ? std::string("ok") : r.error();
}

// The message without its position, for cases where the position is not the point.
std::string fault(const json& fn) {
  std::string m = read_message(one_function_catalog(fn).dump());
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace

// Absent and null are different cases here: params may be null but not missing,
// needs_admin_windows may be null, and needs_admin and aliases may not. The timeout rows sit on
// the u32 edge, where 4294967295 is accepted and 4294967296 refused.
TEST(CatalogTest, FieldRulesTable) {
  auto base = tovelo_testing::fixture_function("a.b");
  struct Case {
    const char* name;
    // Edits the entry in place and may replace it altogether, as the last row does when it assigns
    // an array.
    std::function<void(json&)> change;
    const char* expected;
  } cases[] = {
      {"no timeout", [](json& f) { f.erase("timeout_sec"); }, "missing field `timeout_sec`"},
      {"fraction", [](json& f) { f["timeout_sec"] = 30.5; }, "invalid type: floating point `30.5`, expected u32"},
      {"negative", [](json& f) { f["timeout_sec"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {"too big", [](json& f) { f["timeout_sec"] = 4294967296; }, "invalid value: integer `4294967296`, expected u32"},
      {"zero", [](json& f) { f["timeout_sec"] = 0; }, "ok"},
      {"max", [](json& f) { f["timeout_sec"] = 4294967295u; }, "ok"},
      {"needs_admin null", [](json& f) { f["needs_admin"] = nullptr; }, "invalid type: null, expected a boolean"},
      {"needs_admin_windows null", [](json& f) { f["needs_admin_windows"] = nullptr; }, "ok"},
      {"params null", [](json& f) { f["params"] = nullptr; }, "ok"},
      {"no params", [](json& f) { f.erase("params"); }, "missing field `params`"},
      {"no returns", [](json& f) { f.erase("returns"); }, "missing field `returns`"},
      {"params_windows array", [](json& f) { f["params_windows"] = json::array(); },
       "invalid type: sequence, expected a map"},
      {"params_windows string", [](json& f) { f["params_windows"] = "x"; }, "invalid type: string, expected a map"},
      {"params_windows null", [](json& f) { f["params_windows"] = nullptr; }, "ok"},
      {"aliases null", [](json& f) { f["aliases"] = nullptr; }, "invalid type: null, expected a map"},
      {"alias word unchecked", [](json& f) { f["aliases"] = {{"p", "printerz"}}; }, "ok"},
      {"impl null", [](json& f) { f["impl"] = nullptr; }, "ok"},
      {"impl builtin extra", [](json& f) { f["impl"] = {{"macos", {{"type", "builtin"}, {"x", 1}}}}; }, "ok"},
      {"script no sha", [](json& f) { f["impl"] = {{"macos", {{"type", "script"}, {"file", "a.sh"}}}}; },
       "missing field `sha256`"},
      {"impl no type", [](json& f) { f["impl"] = {{"macos", {{"file", "a.sh"}}}}; }, "missing field `type`"},
      {"impl not object", [](json& f) { f["impl"] = {{"macos", 1}}; },
       "invalid type: integer `1`, expected internally tagged enum Impl"},
      {"impl linux", [](json& f) { f["impl"] = {{"linux", {{"type", "builtin"}}}}; },
       "unknown variant `linux`, expected `macos` or `windows`"},
      {"platform linux", [](json& f) { f["platforms"] = {"linux"}; },
       "unknown variant `linux`, expected `macos` or `windows`"},
      {"empty platforms", [](json& f) { f["platforms"] = json::array(); }, "ok"},
      {"unknown kind", [](json& f) { f["kind"] = "query"; }, "unknown variant `query`, expected one of `check`, `action`, `ui`"},
      {"unknown risk", [](json& f) { f["risk"] = "extreme"; },
       "unknown variant `extreme`, expected one of `none`, `low`, `medium`, `high`"},
      {"unknown strategy", [](json& f) { f["undo"] = {{"strategy", "magic"}, {"note", "n"}}; },
       "unknown variant `magic`, expected one of `snapshot`, `inverse`, `holding-folder`, `none`"},
      {"undo none", [](json& f) { f["undo"] = {{"strategy", "none"}, {"note", "n"}}; }, "ok"},
      {"undo without note", [](json& f) { f["undo"] = {{"strategy", "none"}}; }, "missing field `note`"},
      {"unknown deep key", [](json& f) { f["future"] = {{"a", {{"b", {1, 2, {{"c", nullptr}}}}}}}; }, "ok"},
      {"not an object", [](json& f) { f = json::array(); }, "invalid type: sequence, expected struct CatalogFunction"},
  };
  for (auto& c : cases) {
    // A fresh copy for each row; otherwise a field erased by one row would still be missing in the
    // next and its fault would hide the one expected there.
    json f = base;
    c.change(f);
    EXPECT_EQ(fault(f), c.expected) << c.name;
  }
}

TEST(CatalogTest, RawTextRules) {
  std::string fn = tovelo_testing::fixture_function("a").dump();
  // Kept on a single line so that a column number is simply a byte offset plus one.
  std::string doc = "{\"format\":1,\"version\":\"v\",\"functions\":[" + fn + "]}";
  // Whitespace after the closing brace is accepted, while anything else there is a fault at the
  // first extra byte, hence doc.size() + 1 below.
  EXPECT_EQ(read_message(doc + "\n\n  \t"), "ok");
  EXPECT_EQ(read_message(doc + "{}"), "trailing characters at line 1 column " + std::to_string(doc.size() + 1));
  EXPECT_EQ(read_message(doc + ","), "trailing characters at line 1 column " + std::to_string(doc.size() + 1));
  EXPECT_EQ(read_message("\xEF\xBB\xBF" + doc), "expected value at line 1 column 1");
  std::string dup = "{\"format\":1,\"version\":\"v\",\"functions\":[{\"id\":\"a\",\n\"id\":\"b\"}]}";
  EXPECT_EQ(read_message(dup), "duplicate field `id` at line 2 column 6");
  // A missing field is only known once the object closes, so the position is that of the closing
  // brace, byte 26.
  EXPECT_EQ(read_message("{\"format\":1,\"version\":\"v\"}"), "missing field `functions` at line 1 column 26");
  EXPECT_EQ(read_message("[1]"), "invalid type: sequence, expected struct Catalog at line 1 column 1");
  // Malformed values are syntax errors at their own position, not type errors.
  EXPECT_EQ(read_message("{\"format\":1,\"version\":tru}"), "expected ident at line 1 column 26");
  // The letters n, u, l fill columns 11 to 13; the fault lies at column 14, where the second l was
  // expected.
  EXPECT_EQ(read_message("{\"format\":nul}"), "expected ident at line 1 column 14");
  EXPECT_EQ(read_message("{\"format\":-}"), "invalid number at line 1 column 12");
  // An unknown platform in "impl" is reported at its key, not at the comma before it.
  auto two_impls = tovelo_testing::fixture_function("a");
  std::string ti = two_impls.dump();
  const std::string macos_impl = R"("impl":{"macos":{"type":"builtin"}})";
  // Guards the replace below: if the fixture's dump no longer held this text, find would give npos
  // and replace would throw.
  ASSERT_NE(ti.find(macos_impl), std::string::npos);
  ti.replace(ti.find(macos_impl), macos_impl.size(), "\"impl\":{\"macos\":{\"type\":\"builtin\"},\n  \"linux\":{}}");
  EXPECT_EQ(read_message("{\"format\":1,\"version\":\"v\",\"functions\":[" + ti + "]}"),
            "unknown variant `linux`, expected `macos` or `windows` at line 2 column 3");
  auto no_params = tovelo_testing::fixture_function("a");
  no_params.erase("params");
  std::string np = no_params.dump();
  // Cuts the function's closing brace to append a params member by hand. The original params was
  // erased first, or the reader would stop at a duplicate field before it met the 130 nested
  // arrays.
  std::string deep = "{\"format\":1,\"version\":\"v\",\"functions\":[" + np.substr(0, np.size() - 1) +
                     ",\"params\":" + std::string(130, '[') + std::string(130, ']') + "}]}";
  EXPECT_NE(read_message(deep).find("recursion limit exceeded"), std::string::npos);
}

TEST(CatalogTest, ValuesAndLookup) {
  json a = tovelo_testing::fixture_function("net.x");
  a["aliases"] = json::parse(R"({"p":"wifi"})");
  // Written as text because the third entry repeats the alias key k and lists params out of order,
  // both of which a JSON value would have tidied away.
  std::string text = R"({"format":1,"version":"v","functions":[)" + a.dump() + "," +
                     tovelo_testing::fixture_function("net.x", "action").dump() +
                     R"(,{"id":"u","kind":"ui","title":"t","summary":"s","platforms":[],"risk":"none","params":{"b":1,"a":2},"aliases":{"k":"wifi","k":"printer"},"returns":null,"timeout_sec":1}]})";
  auto c = cat::read_catalog(text);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->functions.size(), 3u);
  // Two entries share the id net.x. Comparing addresses shows that the first one wins and that the
  // lookup points into the catalog rather than at a copy.
  EXPECT_EQ(c->function("net.x"), &c->functions[0]);
  EXPECT_EQ(c->function("NET.X"), nullptr);
  EXPECT_EQ(c->function("missing"), nullptr);
  const auto& u = c->functions[2];
  // The third entry leaves out needs_admin and impl, which read as false and empty.
  EXPECT_FALSE(u.needs_admin);
  EXPECT_TRUE(u.impl.empty());
  EXPECT_TRUE(u.returns.is_null());
  // Keys inside a map may repeat and the last value stays, unlike a repeated field of the function
  // itself, which is refused.
  EXPECT_EQ(u.aliases.at("k"), "printer");
  EXPECT_EQ(u.params.dump(), R"({"a":2,"b":1})");
}

TEST(CatalogTest, WindowsViewAndAdminNeed) {
  // params_windows is laid over the properties by name: a exists in both, b only in the override
  // and c only in params, so each way of matching is covered.
  auto f = cat::read_catalog(one_function_catalog(json::parse(R"({
    "id":"x","kind":"action","title":"T","summary":"S","title_windows":"TW","platforms":["macos","windows"],
    "risk":"low","needs_admin":false,"needs_admin_windows":true,
    "params":{"type":"object","properties":{"a":{"type":"string"},"c":{"type":"integer"}}},
    "params_windows":{"a":{"type":"number"},"b":{"type":"string"}},
    "returns":{},"undo":{"strategy":"inverse","note":"N","note_windows":"NW"},"timeout_sec":5})")).dump());
  ASSERT_TRUE(f) << f.error();
  const auto& fn = f->functions[0];
  // The Macos view equals the original, with its Windows fields still set.
  EXPECT_EQ(fn.in_words_of(cat::Platform::Macos), fn);
  EXPECT_FALSE(fn.needs_admin_on(cat::Platform::Macos));
  EXPECT_TRUE(fn.needs_admin_on(cat::Platform::Windows));

  auto w = fn.in_words_of(cat::Platform::Windows);
  EXPECT_EQ(w.title, "TW");
  EXPECT_EQ(w.summary, "S");
  EXPECT_EQ(w.undo->note, "NW");
  // Overrides are cleared once applied, so the view cannot be mistaken for one that still needs
  // them. needs_admin_windows is the exception and stays set.
  EXPECT_FALSE(w.title_windows || w.summary_windows || w.params_windows || w.undo->note_windows);
  EXPECT_EQ(w.needs_admin_windows, std::optional<bool>(true));
  // The type of a changes to number, c is kept, and b is dropped because params has no such
  // property.
  EXPECT_EQ(w.params.dump(), R"({"properties":{"a":{"type":"number"},"c":{"type":"integer"}},"type":"object"})");

  // Without a properties object there is nothing to lay the override on: none is created, but
  // params_windows is cleared all the same.
  auto no_props = fn;
  no_props.params = json::parse(R"({"type":"object"})");
  auto w2 = no_props.in_words_of(cat::Platform::Windows);
  EXPECT_EQ(w2.params.dump(), R"({"type":"object"})");
  EXPECT_FALSE(w2.params_windows);

  auto admin = fn;
  admin.needs_admin = true;
  // With no Windows value, needs_admin decides for both platforms.
  admin.needs_admin_windows.reset();
  EXPECT_TRUE(admin.needs_admin_on(cat::Platform::Macos));
  EXPECT_TRUE(admin.needs_admin_on(cat::Platform::Windows));
}

TEST(CatalogTest, UndoSectionWriting) {
  // The unset optionals and the empty map must leave no trace in the text, neither as null nor as
  // {}.
  cat::Undo u{cat::UndoStrategy::Inverse, "Put it back", std::nullopt, std::nullopt, {}};
  std::string out;
  cat::write_undo(out, u);
  EXPECT_EQ(out, R"({"strategy":"inverse","note":"Put it back"})");

  // The keys of data are out of order at both levels and come back sorted, while the section's own
  // fields keep a fixed order.
  auto read = cat::read_undo(R"({"strategy":"holding-folder","note":"n\"q","data":{"b":1,"a":{"y":1,"x":2}},"aliases":{"ssid":"wifi"}})");
  ASSERT_TRUE(read) << read.error();
  // Emptied so that nothing of the first section can be part of the next comparison.
  out.clear();
  cat::write_undo(out, *read);
  EXPECT_EQ(out, R"({"strategy":"holding-folder","note":"n\"q","data":{"a":{"x":2,"y":1},"b":1},"aliases":{"ssid":"wifi"}})");
  auto again = cat::read_undo(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);

  // A null data reads the same as no data at all.
  auto null_data = cat::read_undo(R"({"strategy":"snapshot","note":"n","data":null})");
  ASSERT_TRUE(null_data);
  EXPECT_FALSE(null_data->data);
}
