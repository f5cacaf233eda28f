// Call checks and parameter aliases: finding the function, the schema check and its cache, where
// tokens may stand, restoring them, and the rules real names must keep.

#include "common/runtime/call_checks.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/utf8.hpp"
#include "runtime_checks_support.hpp"

namespace {

using nlohmann::json;
using runtime_checks_test::FakeAliases;
using runtime_checks_test::function;
using tovelo_common::catalog::Catalog;
using tovelo_common::catalog::FunctionKind;
using tovelo_common::catalog::Platform;
using namespace tovelo_common::runtime;

// Of these four members ssid alone is required and, in catalog(), declared to hold an alias. The
// others give a stray token somewhere to stand: directly in a string, inside an array and inside
// an object.
const json kWifiSchema = json::parse(R"({
  "type": "object",
  "properties": {"ssid": {"type": "string"}, "note": {"type": "string"},
                 "names": {"type": "array"}, "opts": {"type": "object"}},
  "required": ["ssid"]
})");

// Tests take records by position: functions[0] is network.join, functions[5] printer.pick and
// functions[7] network.token_form. Add a new record at the end, since one put in between would
// shift those indexes without a compile error.
Catalog catalog() {
  Catalog c;
  c.format = 1;
  c.version = "7";
  c.functions.push_back(function("network.join", kWifiSchema, {{"ssid", "wifi"}}));
  auto win = function("windows.only", json::object());
  win.platforms = {Platform::Windows};
  c.functions.push_back(win);
  auto ui = function("ui.pick", json::parse(R"({"type": "text"})"));
  ui.kind = FunctionKind::Ui;
  c.functions.push_back(ui);
  // "serial" is a declared kind that check_call refuses, although TokenGrammar accepts SERIAL_3 as
  // a token. Recognising the form of a token and knowing how to restore its kind are separate
  // questions.
  c.functions.push_back(function("bad.kind", json::object(), {{"x", "serial"}}));
  c.functions.push_back(function("bad.schema", json::parse(R"({"type": "text"})")));
  c.functions.push_back(function("printer.pick", json::parse(R"({"type": "object"})"), {{"queue", "printer"}}));
  // Runs on Windows, unlike the first network.join. FindCallable asks for network.join on Windows
  // and still expects wrong_platform, which would turn into a match if the search went on past the
  // first record.
  auto dup = function("network.join", json::object());
  dup.platforms = {Platform::Windows};
  c.functions.push_back(dup);  // never looked at: the first record with the id decides
  // The pattern takes WIFI_1 but not Home Net, so a real name passes this schema only when a token
  // is put in its place before validation. RestoredParams relies on that.
  c.functions.push_back(function(
      "network.token_form", json::parse(R"({"properties": {"ssid": {"type": "string", "pattern": "^WIFI_[0-9]+$"}}})"),
      {{"ssid", "wifi"}}));
  return c;
}

// The fixed ids c1 and p1 come back in PrepareCallRestoresAliases, which checks that they reach
// the prepared call.
Call call(std::string id, json params) { return Call{"c1", std::move(id), "p1", std::move(params)}; }

TEST(CallChecksTest, FindCallable) {
  const Catalog c = catalog();
  struct Case {
    const char* id;
    Platform platform;
    const char* code;
    const char* message;
  } cases[] = {
      {"network.x", Platform::Macos, "unknown_function", "network.x is not in the catalog."},
      {"windows.only", Platform::Macos, "wrong_platform", "This function does not run on this platform."},
      {"network.join", Platform::Windows, "wrong_platform", "This function does not run on this platform."},
      {"ui.pick", Platform::Macos, "ui_function", "UI functions are shown by the app, not run."},
  };
  for (const auto& k : cases) {
    auto r = find_callable(c.functions, k.platform, k.id);
    ASSERT_FALSE(r.has_value()) << k.id;
    EXPECT_EQ(r.error(), (CallError{k.code, k.message})) << k.id;
  }
  auto ok = find_callable(c.functions, Platform::Macos, "network.join");
  ASSERT_TRUE(ok.has_value());
  // The result points at the record inside c.functions, not at a copy, so the catalog must outlive
  // it and the vector must not grow or shrink while the pointer is in use.
  EXPECT_EQ(*ok, &c.functions[0]);
  ParamChecker checker;
  // A ui function is refused before its (broken) schema is looked at.
  EXPECT_EQ(check_call(c, Platform::Macos, checker, call("ui.pick", json::object())).error().code, "ui_function");
  EXPECT_EQ(checker.compilations(), 0u);
}

// A token is the whole text: a known upper-case prefix, an underscore and one to six digits.
// WIFI_123456 has six digits and counts; WIFI_1234567 has seven and is ordinary text. Something
// before the prefix (MY_WIFI_1), a letter after the digits or a trailing space also rules it out.
TEST(CallChecksTest, TokenGrammar) {
  struct Case {
    const char* text;
    const char* prefix;  // nullptr: no token
  } cases[] = {
      {"WIFI_1", "WIFI"},       {"WIFI_123456", "WIFI"},  {"PRINTER_2", "PRINTER"}, {"USER_1", "USER"},
      {"HOST_9", "HOST"},       {"SERIAL_3", "SERIAL"},   {"MAC_12", "MAC"},        {"WIFI_1234567", nullptr},
      {"WIFI_", nullptr},       {"wifi_1", nullptr},      {"WIFI_1a", nullptr},     {"MY_WIFI_1", nullptr},
      {"WIFI", nullptr},        {"WIFI_-1", nullptr},     {"", nullptr},            {"PRINTER_1 ", nullptr},
  };
  for (const auto& k : cases) {
    auto p = alias_prefix(k.text);
    if (k.prefix) {
      // Stops the test before *p is read from an empty optional.
      ASSERT_TRUE(p.has_value()) << k.text;
      EXPECT_EQ(*p, k.prefix);
    } else {
      EXPECT_FALSE(p.has_value()) << k.text;
    }
  }
}

// Messages about a parameter start with its JSON pointer, so /names/0 is the first item of names.
// The top level has the empty pointer, which is why the message for the missing ssid starts with a
// space. A token is accepted only where an alias of its own kind is declared: WIFI_3 passes in
// ssid but is refused in note, and PRINTER_1 is refused in ssid.
TEST(CallChecksTest, CheckCallMessages) {
  const Catalog c = catalog();
  ParamChecker checker;
  struct Case {
    const char* id;
    const char* params;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"network.join", R"({"ssid": "WIFI_3"})", nullptr},
      {"network.join", R"({"ssid": "USER_1"})", "/ssid is USER_1, an alias that does not name what it takes"},
      {"network.join", R"({"ssid": "PRINTER_1"})", "/ssid is PRINTER_1, an alias that does not name what it takes"},
      {"network.join", R"({"ssid": "WIFI_3", "note": "WIFI_3"})", "/note is WIFI_3, an alias that does not name what it takes"},
      {"network.join", R"({"ssid": "WIFI_3", "names": ["PRINTER_1"]})",
       "/names/0 is PRINTER_1, an alias that does not name what it takes"},
      {"network.join", R"({"ssid": "WIFI_3", "opts": {"k": "HOST_2"}})",
       "/opts/k is HOST_2, an alias that does not name what it takes"},
      {"network.join", R"({"ssid": "WIFI_3", "note": "WIFI_1234567"})", nullptr},
      {"network.join", R"({"ssid": "WIFI_3", "note": "WIFI_"})", nullptr},
      {"network.join", R"({})", " lacks the required member \"ssid\""},
      {"network.join", R"({"ssid": 4})", "/ssid is an integer, not a string"},
      {"bad.kind", R"({})", "/x holds a kind of name (serial) this version of Tovelo does not know"},
  };
  // One checker serves all rows, so later network.join rows meet the schema compiled for the
  // first. The bad.kind row sends no x and is still refused, so a declared kind is judged even
  // when the call leaves the member out.
  for (const auto& k : cases) {
    auto r = check_call(c, Platform::Macos, checker, call(k.id, json::parse(k.params)));
    if (!k.message) {
      EXPECT_TRUE(r.has_value()) << k.params << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << k.params;
      EXPECT_EQ(r.error(), (CallError{"bad_params", k.message})) << k.params;
    }
  }
  // A fault in the catalog's schema shares the code bad_params with faults in the call; the start
  // of the message tells them apart.
  auto bad = check_call(c, Platform::Macos, checker, call("bad.schema", json::object()));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "bad_params");
  EXPECT_EQ(bad.error().message, "bad schema in the catalog: \"type\" at the top level names the unknown type \"text\"");
}

// prepare_call looks the token up, puts the real name into params in its place and holds that name
// to the rules of its kind. The steps below use the same fake store and change one thing at a
// time: an unknown token, a name that is too long, then a lookup that fails.
TEST(CallChecksTest, PrepareCallRestoresAliases) {
  const Catalog c = catalog();
  ParamChecker checker;
  FakeAliases aliases;
  aliases.known[{AliasKind::Wifi, "WIFI_3"}] = "Home Net";

  auto ok = prepare_call(c, Platform::Macos, checker, call("network.join", json{{"ssid", "WIFI_3"}, {"note", "hi"}}), aliases);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->params, (json{{"ssid", "Home Net"}, {"note", "hi"}}));
  EXPECT_EQ(ok->call_id, "c1");
  EXPECT_EQ(ok->function_id, "network.join");
  EXPECT_EQ(ok->problem_id, "p1");
  EXPECT_EQ(ok->function, &c.functions[0]);
  // One lookup for two string members: note is not a declared alias and "hi" is not a token, so
  // the store is asked about ssid alone.
  ASSERT_EQ(aliases.asked.size(), 1u);
  EXPECT_EQ(aliases.asked[0], std::make_pair(AliasKind::Wifi, std::string("WIFI_3")));

  // WIFI_4 has the right form and kind, so check_call has nothing against it; the call fails
  // because the store has no entry for it.
  auto unknown = prepare_call(c, Platform::Macos, checker, call("network.join", json{{"ssid", "WIFI_4"}}), aliases);
  EXPECT_EQ(unknown.error(), (CallError{"bad_params", "/ssid is WIFI_4, which names nothing this computer knows"}));

  // 33 bytes is one over the Wi-Fi limit. A name is checked even though it comes from the store
  // and not from the caller.
  aliases.known[{AliasKind::Wifi, "WIFI_5"}] = std::string(33, 'x');
  auto too_long = prepare_call(c, Platform::Macos, checker, call("network.join", json{{"ssid", "WIFI_5"}}), aliases);
  EXPECT_EQ(too_long.error(),
            (CallError{"bad_params", "/ssid is not 1 to 32 bytes long, as a Wi-Fi network's name is"}));

  // Set last and tried with WIFI_3, which was restored above, so the failure alone explains the
  // result. A store that cannot answer gets its own code and its message is passed on unchanged,
  // unlike an unknown token, which is bad_params.
  aliases.failure = "the alias store is closed";
  auto failed = prepare_call(c, Platform::Macos, checker, call("network.join", json{{"ssid", "WIFI_3"}}), aliases);
  EXPECT_EQ(failed.error(), (CallError{"alias_lookup_failed", "the alias store is closed"}));
}

TEST(CallChecksTest, CheckRealRules) {
  const std::string three_bytes = "\u20ac";  // one character, three bytes
  // Wi-Fi names are limited in bytes, not characters: eleven euro signs make 11 * 3 = 33 and are
  // too long, while ten of them and "ab" make 10 * 3 + 2 = 32 and fit, although that is twelve
  // characters.
  std::string eleven, ten_and_two;
  for (int i = 0; i < 11; ++i) eleven += three_bytes;  // 33 bytes
  for (int i = 0; i < 10; ++i) ten_and_two += three_bytes;
  ten_and_two += "ab";  // 32 bytes
  // Expected for Wi-Fi and printer names alike. The rows also mark where the rule ends: the
  // joiners U+200C and U+200D, which some scripts and emoji need, stay allowed, though U+200B just
  // before them is refused.
  const char* ctl = "holds a control, separator or format character";
  const char* wifi_len = "is not 1 to 32 bytes long, as a Wi-Fi network's name is";
  const char* cups_len = "is not 1 to 127 bytes long, as a printer's queue name is";
  const char* cups_first = "starts with - or ., which no printer's queue name may";
  const char* cups_char = "holds a character CUPS never puts in a queue's name";
  // Expected when a Windows name starts with two backslashes. The computer part may have 1 to 255
  // characters and the printer part 1 to 220, neither with a comma. A further backslash, as in
  // \\server\a\b, or an empty part, as in \\server\, is refused.
  const char* win_shared = "is not a shared printer's name as Windows writes one (\\\\computer\\printer)";
  // Expected for Windows names without the two leading backslashes. The CUPS rules do not apply
  // there, so -Laser and Office Laser pass on Windows and fail elsewhere.
  const char* win_local = "is not 1 to 220 characters without \\ or a comma, as a printer's name on Windows is";
  struct Case {
    AliasKind kind;
    // A std::string and not a char pointer, because one row has a NUL in the middle: given the
    // length 3 it keeps all three bytes, where a plain literal would end after the a.
    std::string value;
    bool windows;
    const char* reason;  // nullptr: acceptable
  } cases[] = {
      {AliasKind::Wifi, "Home", false, nullptr},
      {AliasKind::Wifi, "Home Net", false, nullptr},
      {AliasKind::Wifi, eleven, false, wifi_len},
      {AliasKind::Wifi, ten_and_two, false, nullptr},
      {AliasKind::Wifi, "", false, wifi_len},
      {AliasKind::Wifi, "a\u200bb", false, ctl},
      {AliasKind::Wifi, "a\u200db", false, nullptr},
      {AliasKind::Wifi, "a\u200cb", false, nullptr},
      {AliasKind::Wifi, "a\tb", false, ctl},
      {AliasKind::Wifi, std::string("a\0b", 3), false, ctl},
      {AliasKind::Wifi, "a\u0085b", false, ctl},
      {AliasKind::Wifi, "a\u2028b", false, ctl},
      {AliasKind::Wifi, "a\u061cb", false, ctl},
      {AliasKind::Wifi, "a\U000E0041b", false, ctl},
      {AliasKind::Printer, "a\ufeff", true, ctl},
      {AliasKind::Printer, "Office_Laser", false, nullptr},
      {AliasKind::Printer, "Office Laser", false, cups_char},
      {AliasKind::Printer, "-Laser", false, cups_first},
      {AliasKind::Printer, ".Laser", false, cups_first},
      {AliasKind::Printer, "a/b", false, cups_char},
      {AliasKind::Printer, "a#b", false, cups_char},
      {AliasKind::Printer, "a?b", false, cups_char},
      {AliasKind::Printer, "a\\b", false, cups_char},
      {AliasKind::Printer, "a'b", false, cups_char},
      {AliasKind::Printer, "a\"b", false, cups_char},
      {AliasKind::Printer, std::string(127, 'p'), false, nullptr},
      {AliasKind::Printer, std::string(128, 'p'), false, cups_len},
      {AliasKind::Printer, "", false, cups_len},
      {AliasKind::Printer, "\\\\server\\Office Laser", true, nullptr},
      {AliasKind::Printer, "\\\\server", true, win_shared},
      {AliasKind::Printer, "\\\\\\Laser", true, win_shared},
      {AliasKind::Printer, "\\\\server\\", true, win_shared},
      {AliasKind::Printer, "\\\\ser,ver\\Laser", true, win_shared},
      {AliasKind::Printer, "\\\\server\\La,ser", true, win_shared},
      {AliasKind::Printer, "\\\\server\\a\\b", true, win_shared},
      {AliasKind::Printer, "\\\\" + std::string(255, 's') + "\\p", true, nullptr},
      {AliasKind::Printer, "\\\\" + std::string(256, 's') + "\\p", true, win_shared},
      {AliasKind::Printer, "\\\\s\\" + std::string(220, 'p'), true, nullptr},
      {AliasKind::Printer, "\\\\s\\" + std::string(221, 'p'), true, win_shared},
      {AliasKind::Printer, "Office Laser", true, nullptr},
      {AliasKind::Printer, "-Laser", true, nullptr},
      {AliasKind::Printer, "Laser, 2nd floor", true, win_local},
      {AliasKind::Printer, "a\\b", true, win_local},
      {AliasKind::Printer, "", true, win_local},
      {AliasKind::Printer, std::string(220, 'p'), true, nullptr},
      {AliasKind::Printer, std::string(221, 'p'), true, win_local},
  };
  std::string many_chars;  // 220 characters of two bytes each pass on Windows: characters, not bytes
  for (int i = 0; i < 220; ++i) many_chars += "\u00e9";
  EXPECT_FALSE(AliasKind(AliasKind::Printer).check_real(many_chars, true).has_value());
  for (const auto& k : cases) {
    auto r = k.kind.check_real(k.value, k.windows);
    if (k.reason) {
      ASSERT_TRUE(r.has_value()) << k.value;
      EXPECT_EQ(*r, k.reason) << k.value;
    } else {
      EXPECT_FALSE(r.has_value()) << k.value << ": " << r.value_or("");
    }
  }
}

std::string utf8(char32_t c) {
  std::string out;
  tovelo_common::text::append_utf8(out, c);
  return out;
}

TEST(CallChecksTest, ControlAndFormatCharacterSet) {
  // Both ends of every range are refused; the code points just outside are accepted unless they
  // start or end another range (or are surrogates, which UTF-8 text cannot hold).
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200B},   {0x200E, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
      {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  auto inside = [&](char32_t c) {
    for (const auto& [lo, hi] : ranges)
      if (c >= lo && c <= hi) return true;
    return false;
  };
  // Wi-Fi suits this test because, beyond these characters, its rows above show just a length
  // rule, and "a" plus one code point is at most 1 + 4 = 5 bytes, well under 32.
  const AliasKind wifi = AliasKind::Wifi;
  for (const auto& [lo, hi] : ranges) {
    for (char32_t c : {lo, hi}) {
      EXPECT_EQ(wifi.check_real("a" + utf8(c), false), "holds a control, separator or format character") << std::hex << static_cast<std::uint32_t>(c);
    }
    for (char32_t c : {lo - 1, hi + 1}) {
      // For the range that starts at 0, lo - 1 would wrap round to the largest 32-bit value, which
      // is no code point. Both neighbours of that range are skipped, so 0x20 is not tried here;
      // the space in Home Net covers it in CheckRealRules.
      if (lo == 0 || inside(c)) continue;
      EXPECT_FALSE(wifi.check_real("a" + utf8(c), false).has_value()) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_FALSE(wifi.check_real("a" + utf8(0x2065), false).has_value());  // unassigned, between two ranges
}

// check_restored_params takes parameters that already hold real names, checks the declared ones
// and lets the schema see tokens instead. In the row with WIFI_3 and PRINTER_2 the complaint is
// about note, not ssid: a token standing where no alias is declared is refused here just as in
// check_call.
TEST(CallChecksTest, RestoredParams) {
  const Catalog c = catalog();
  ParamChecker checker;
  const auto& join = c.functions[0];
  const auto& printer = c.functions[5];
  const auto& token_form = c.functions[7];
  struct Case {
    const tovelo_common::catalog::CatalogFunction* f;
    const char* params;
    const char* message;
  } cases[] = {
      // The schema wants the token form: a valid real value is shown to it as WIFI_1.
      {&token_form, R"({"ssid": "Home Net"})", nullptr},
      {&token_form, R"({"ssid": "Home\u200dNet"})", nullptr},
      {&join, R"({"ssid": 5})", "/ssid is not a name"},
      {&join, R"({"ssid": ["Home"]})", "/ssid is not a name"},
      {&join, R"({"ssid": "WIFI_3", "note": "PRINTER_2"})", "/note is PRINTER_2, an alias that does not name what it takes"},
      {&join, R"({"ssid": "Home\u0007"})", "/ssid holds a control, separator or format character"},
      {&printer, R"({"queue": null})", nullptr},
      {&printer, R"({"queue": "Office Laser"})", "/queue holds a character CUPS never puts in a queue's name"},
      {&printer, R"({"queue": "Office_Laser"})", nullptr},
  };
  for (const auto& k : cases) {
    json params = json::parse(k.params);
    const json before = params;
    auto r = check_restored_params(c.version, Platform::Macos, *k.f, checker, params);
    EXPECT_EQ(params, before);  // the caller keeps its real values
    if (!k.message) {
      EXPECT_TRUE(r.has_value()) << k.params << ": " << (r ? "" : r.error().message);
    } else {
      ASSERT_FALSE(r.has_value()) << k.params;
      EXPECT_EQ(r.error(), (CallError{"bad_params", k.message})) << k.params;
    }
  }
  // A declared member that is null stays null.
  json nulls = json{{"queue", nullptr}};
  ASSERT_TRUE(check_real_values(nulls, {{"queue", AliasKind::Printer}}, "", Platform::Macos).has_value());
  EXPECT_EQ(nulls, (json{{"queue", nullptr}}));
  // Unlike check_restored_params, which leaves its argument as it was, check_real_values writes
  // into the object it is given: Laser is overwritten with PRINTER_1. Pass it a copy when the real
  // name is still needed.
  json printers = json{{"queue", "Laser"}};
  ASSERT_TRUE(check_real_values(printers, {{"queue", AliasKind::Printer}}, "/result", Platform::Macos).has_value());
  EXPECT_EQ(printers, (json{{"queue", "PRINTER_1"}}));
}

// The steps of compilations() show what the cache goes by: the catalog version, the part of the
// function and the schema itself. A change in one of them compiles again; a repeat does not.
TEST(CallChecksTest, CheckerCompilesOncePerVersionAndSchema) {
  ParamChecker checker;
  auto f = function("a.b", json::parse(R"({"type": "object", "required": ["x"]})"));
  EXPECT_TRUE(checker.validate("1", f, json{{"x", 1}}).has_value());
  // A call that fails validation does not cost the compiled schema its place in the cache; the
  // count below is still 1.
  EXPECT_EQ(checker.validate("1", f, json::object()).error(), " lacks the required member \"x\"");
  EXPECT_EQ(checker.compilations(), 1u);
  EXPECT_TRUE(checker.validate("2", f, json{{"x", 1}}).has_value());  // a newer catalog
  EXPECT_EQ(checker.compilations(), 2u);
  // Version and id stay the same here, yet the schema compiled before would still demand x and
  // refuse the empty object. The content of the schema must therefore count as well.
  f.params = json::parse(R"({"type": "object"})");  // the schema changed
  EXPECT_TRUE(checker.validate("2", f, json::object()).has_value());
  EXPECT_EQ(checker.compilations(), 3u);
  // The undo data of a.b gets an entry of its own, and the params schema compiled before it stays:
  // validating params again leaves the count at 4.
  EXPECT_TRUE(checker.validate_part("2", "a.b", Part::UndoData, json::object(), json::object()).has_value());
  EXPECT_EQ(checker.compilations(), 4u);
  EXPECT_TRUE(checker.validate("2", f, json::object()).has_value());
  EXPECT_EQ(checker.compilations(), 4u);
  // A schema that does not compile is not kept.
  f.params = json::parse(R"({"minLength": "x"})");
  // rfind from position 0 can match only at the very start, so this is a starts-with test. The
  // second call must give the same error again instead of meeting something left over from the
  // first.
  EXPECT_EQ(checker.validate("2", f, json::object()).error().rfind("bad schema in the catalog: ", 0), 0u);
  EXPECT_EQ(checker.validate("2", f, json::object()).error().rfind("bad schema in the catalog: ", 0), 0u);
  EXPECT_EQ(checker.compilations(), 4u);
}

TEST(CallChecksTest, CheckerIsSharedByThreads) {
  ParamChecker checker;
  auto a = function("a.b", json::parse(R"({"properties": {"n": {"type": "integer"}}})"));
  auto b = function("c.d", json::parse(R"({"properties": {"s": {"type": "string", "pattern": "^x+$"}}})"));
  std::vector<std::thread> threads;
  // One counter for each thread, with the vector at its full size before they start. No two
  // threads write the same element, so no lock is needed.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is shared
    // by reference and stays alive until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Rounds 0 to 49 use version 1, 50 to 99 version 2, 100 to 149 version 1 again and 150 to
        // 199 version 2. Threads can drift apart, so one may ask for version 1 while another asks
        // for version 2.
        const std::string version = (i / 50) % 2 ? "2" : "1";  // catalogs replaced now and then
        bool good_a = checker.validate(version, a, json{{"n", i}}).has_value();
        bool bad_a = checker.validate(version, a, json{{"n", "x"}}).has_value();
        bool good_b = checker.validate(version, b, json{{"s", "xxx"}}).has_value();
        // bad_a must be false because "x" is no integer. The schema of b says nothing about n and
        // would let it pass, so a mix-up between the two cached schemas shows here.
        if (!good_a || bad_a || !good_b) ++wrong[t];
      }
    });
  }
  // The joins come before the counters are read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
