// Undo preparation: which changes can be undone, what the undo's data holds, and every refusal
// with the reason it logs.

#include "common/runtime/undo_prep.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "runtime_checks_support.hpp"

namespace {

using nlohmann::json;
using runtime_checks_test::FakeAliases;
using runtime_checks_test::function;
using tovelo_common::catalog::Catalog;
using tovelo_common::catalog::FunctionKind;
using tovelo_common::catalog::Platform;
using tovelo_common::catalog::Undo;
using tovelo_common::catalog::UndoStrategy;
using tovelo_common::log::Capture;
using namespace tovelo_common::runtime;

// The caller sees this one error whatever the cause. The specific reason goes to the log, so the
// tests must look there to tell refusals apart.
const CallError kRefusal{"bad_undo_data", "Tovelo can't undo this change, so nothing was changed."};
constexpr std::string_view kTarget = "tovelo_common::runtime";

// Builds an action that accepts any object as parameters, but whose "queue" parameter is declared
// as a printer name and checked as one. `data` is the schema for the result members the undo
// reads, and `aliases` maps such a member to the kind of name it holds.
tovelo_common::catalog::CatalogFunction action(std::string id, std::optional<json> data,
                                               std::map<std::string, std::string> aliases = {},
                                               UndoStrategy strategy = UndoStrategy::Inverse) {
  auto f = function(std::move(id), json::parse(R"({"type": "object"})"), {{"queue", "printer"}});
  f.kind = FunctionKind::Action;
  f.undo = Undo{strategy, "Puts it back.", std::nullopt, std::move(data), std::move(aliases)};
  return f;
}

const json kFolderSchema = json::parse(R"({
  "type": "object", "properties": {"folder": {"type": "string"}}, "required": ["folder"]})");
// Nothing is required here, so a result without "printer" still fits and the cases below can test
// one member at a time.
const json kPrinterSchema = json::parse(R"({
  "type": "object", "properties": {"printer": {"type": "string"}, "other": {"type": "string"}}})");

// One function for each way preparation can go. files.move must stay first, because a test
// compares the returned function pointer with the address of element 0.
Catalog catalog() {
  Catalog c;
  c.format = 1;
  c.version = "3";
  c.functions.push_back(action("files.move", kFolderSchema));
  // Has a complete undo section, so only its kind can be the reason it has no undo.
  auto check = action("files.look", kFolderSchema);
  check.kind = FunctionKind::Check;
  c.functions.push_back(check);
  c.functions.push_back(action("files.none", kFolderSchema, {}, UndoStrategy::None));
  c.functions.push_back(action("files.nodata", std::nullopt));
  c.functions.push_back(action("printer.set", kPrinterSchema, {{"printer", "printer"}}));
  // "serial" is a kind of name the runtime doesn't know, which makes the catalog entry the cause
  // of the refusal and not the saved value.
  c.functions.push_back(action("printer.oddkind", kPrinterSchema, {{"printer", "serial"}}));
  auto plain = function("files.plain", json::object());
  plain.kind = FunctionKind::Action;
  c.functions.push_back(plain);  // no undo section at all
  return c;
}

TEST(UndoPrepTest, ChangesThatCannotBeUndone) {
  const Catalog c = catalog();
  ParamChecker checker;
  FakeAliases aliases;
  // Fits the folder schema, so the errors below come from the function or platform and not from
  // what was saved.
  const json saved = json::parse(R"({"params": {}, "result": {"folder": "/tmp/x"}})");
  Capture capture;
  for (const char* id : {"files.look", "files.none", "files.plain"}) {
    auto r = prepare_undo(c, Platform::Macos, checker, id, saved, aliases);
    EXPECT_EQ(r.error(), (CallError{"no_undo", "This change cannot be undone."})) << id;
  }
  // Having no undo is an ordinary answer and not a refusal, so nothing may be logged.
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(prepare_undo(c, Platform::Macos, checker, "files.gone", saved, aliases).error(),
            (CallError{"unknown_function", "files.gone is not in the catalog."}));
  // Only the code is compared, which leaves the message's wording free.
  EXPECT_EQ(prepare_undo(c, Platform::Windows, checker, "files.move", saved, aliases).error().code, "wrong_platform");
}

TEST(UndoPrepTest, RefusalsLogTheirReason) {
  const Catalog c = catalog();
  ParamChecker checker;
  FakeAliases aliases;
  // PRINTER_2 is the one alias that resolves. The cases use it to tell an alias in the wrong place
  // from an unknown one such as PRINTER_9.
  aliases.known[{AliasKind::Printer, "PRINTER_2"}] = "Office_Laser";
  // Each case breaks one thing and names the reason it must log. A missing or null result counts
  // as an empty one, so it fails on the required "folder", while an array is refused for its
  // shape. PRINTER_2 is accepted in "printer" but refused in "other", because only "printer" is in
  // the alias map. A bad "queue" is reported as /queue, with no /result in front.
  struct Case {
    const char* id;
    const char* saved;
    const char* reason;
  } cases[] = {
      {"files.nodata", R"({"params": {}, "result": {}})",
       "This catalog doesn't say what this change's undo reads, so it can't be undone."},
      {"files.move", R"({"result": {"folder": "/x"}})", "What was saved for this undo has no parameters."},
      {"files.move", R"({"params": [], "result": {"folder": "/x"}})", "What was saved for this undo has no parameters."},
      {"files.move", R"([])", "What was saved for this undo has no parameters."},
      {"files.move", R"({"params": {}, "result": ["/x"]})", "What was saved for this undo is not a change's result."},
      {"files.move", R"({"params": {}, "result": {"count": 3}})", "/result lacks the required member \"folder\""},
      {"files.move", R"({"params": {}})", "/result lacks the required member \"folder\""},
      {"files.move", R"({"params": {}, "result": null})", "/result lacks the required member \"folder\""},
      {"files.move", R"({"params": {}, "result": {"folder": 5}})", "/result/folder is an integer, not a string"},
      {"files.move", R"({"params": {}, "result": {"folder": "WIFI_1"}})",
       "/result/folder is WIFI_1, an alias that does not name what it takes"},
      {"files.move", R"({"params": {"queue": "Bad Queue"}, "result": {"folder": "/x"}})",
       "/queue holds a character CUPS never puts in a queue's name"},
      {"printer.set", R"({"params": {}, "result": {"printer": "WIFI_2"}})",
       "/result/printer is WIFI_2, an alias that does not name what it takes"},
      {"printer.set", R"({"params": {}, "result": {"printer": "PRINTER_2", "other": "PRINTER_2"}})",
       "/result/other is PRINTER_2, an alias that does not name what it takes"},
      {"printer.set", R"({"params": {}, "result": {"printer": "PRINTER_9"}})",
       "/result/printer is PRINTER_9, which names nothing this computer knows"},
      {"printer.set", R"({"params": {}, "result": {"printer": 7}})", "/result/printer is an integer, not a string"},
      {"printer.set", R"({"params": {}, "result": {"printer": "-Laser"}})",
       "/result/printer starts with - or ., which no printer's queue name may"},
      {"printer.oddkind", R"({"params": {}, "result": {"printer": "PRINTER_2"}})",
       "/result/printer holds a kind of name (serial) this version of Tovelo does not know"},
  };
  for (const auto& k : cases) {
    // A new capture for each case, so that a line logged by an earlier case can't satisfy this
    // one.
    Capture capture;
    auto r = prepare_undo(c, Platform::Macos, checker, k.id, json::parse(k.saved), aliases);
    // Must stop the test here, since reading error() from a result that holds a value is not
    // allowed.
    ASSERT_FALSE(r.has_value()) << k.saved;
    EXPECT_EQ(r.error(), kRefusal) << k.saved;
    EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, std::string("an undo was refused: ") + k.reason))
        << k.saved << " logged: " << (capture.lines().empty() ? "nothing" : capture.lines().back().text);
  }
}

TEST(UndoPrepTest, UndoDataHoldsTheNamedResultMembersWithRealValues) {
  const Catalog c = catalog();
  ParamChecker checker;
  FakeAliases aliases;
  aliases.known[{AliasKind::Printer, "PRINTER_2"}] = "Office_Laser";

  // "count" is not in the schema and "extra" is neither params nor result, so both must be gone
  // from the undo data.
  const json saved = json::parse(
      R"({"params": {"queue": "Front"}, "result": {"folder": "/h/1", "count": 3}, "extra": true})");
  auto moved = prepare_undo(c, Platform::Macos, checker, "files.move", saved, aliases);
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->undo_data, json::parse(R"({"params": {"queue": "Front"}, "result": {"folder": "/h/1"}})"));
  EXPECT_EQ(moved->params, json::parse(R"({"queue": "Front"})"));
  // The result points into the catalog and holds no copy, so the catalog must outlive it.
  EXPECT_EQ(moved->function, &c.functions[0]);

  auto printer = prepare_undo(c, Platform::Macos, checker, "printer.set",
                              json::parse(R"({"params": {}, "result": {"printer": "PRINTER_2", "other": "x"}})"), aliases);
  ASSERT_TRUE(printer.has_value()) << printer.error().message;
  // The alias is replaced by the real name before the undo data is returned, while "other" passes
  // through as it was.
  EXPECT_EQ(printer->undo_data, json::parse(R"({"params": {}, "result": {"printer": "Office_Laser", "other": "x"}})"));

  // A failing lookup says nothing about the saved data, so its own error reaches the caller in
  // place of the general refusal, and no refusal is logged.
  aliases.failure = "the alias store is closed";
  Capture capture;
  auto failed = prepare_undo(c, Platform::Macos, checker, "printer.set",
                             json::parse(R"({"params": {}, "result": {"printer": "PRINTER_2"}})"), aliases);
  EXPECT_EQ(failed.error(), (CallError{"alias_lookup_failed", "the alias store is closed"}));
  EXPECT_TRUE(capture.lines().empty());
}

// Restored data gets no alias lookup: check_restored_undo takes no alias source, so names must
// already be real ones. Members outside the schema, such as "x", are still dropped.
TEST(UndoPrepTest, RestoredUndoIsCheckedAgain) {
  const Catalog c = catalog();
  ParamChecker checker;
  const json params = json::parse(R"({"queue": "Front"})");
  auto ok = check_restored_undo(c, Platform::Macos, checker, "printer.set", params,
                                json::parse(R"({"params": {"queue": "Front"}, "result": {"printer": "Office_Laser", "x": 1}})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->undo_data, json::parse(R"({"params": {"queue": "Front"}, "result": {"printer": "Office_Laser"}})"));

  // The first two cases show that missing parameters count as different ones. A number in
  // "printer" is reported as "not a name" and not as a wrong type, since that member is checked as
  // a name, while the same number in "other" gets the schema's type error. An alias left in
  // "other" is refused here too.
  struct Case {
    const char* undo_data;
    const char* reason;
  } cases[] = {
      {R"({"params": {"queue": "Back"}, "result": {}})",
       "An undo runs with the parameters of the change it undoes, and these are others."},
      {R"({"result": {}})", "An undo runs with the parameters of the change it undoes, and these are others."},
      {R"({"params": {"queue": "Front"}, "result": {"printer": ""}})",
       "/result/printer is not 1 to 127 bytes long, as a printer's queue name is"},
      {R"({"params": {"queue": "Front"}, "result": {"printer": 7}})", "/result/printer is not a name"},
      {R"({"params": {"queue": "Front"}, "result": {"printer": "Office_Laser", "other": 7}})",
       "/result/other is an integer, not a string"},
      {R"({"params": {"queue": "Front"}, "result": {"other": "PRINTER_2"}})",
       "/result/other is PRINTER_2, an alias that does not name what it takes"},
      {R"({"params": {"queue": "Front"}, "result": 4})", "What was saved for this undo is not a change's result."},
  };
  for (const auto& k : cases) {
    Capture capture;
    auto r = check_restored_undo(c, Platform::Macos, checker, "printer.set", params, json::parse(k.undo_data));
    ASSERT_FALSE(r.has_value()) << k.undo_data;
    EXPECT_EQ(r.error(), kRefusal) << k.undo_data;
    EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, std::string("an undo was refused: ") + k.reason))
        << k.undo_data << " logged: " << (capture.lines().empty() ? "nothing" : capture.lines().back().text);
  }
}

// The helpers log and return the error in one step, so a caller only has to pass the result on.
TEST(UndoPrepTest, RefusalHelpers) {
  Capture capture;
  EXPECT_EQ(refuse_undo("why"), kRefusal);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, "an undo was refused: why"));
  // The text is appended directly to "/result", so it must bring its own leading space or slash.
  EXPECT_EQ(refuse_undo_data(" lacks x"), kRefusal);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, "an undo was refused: /result lacks x"));
  EXPECT_EQ(as_undo_refusal(CallError{"bad_params", "/a is bad"}), kRefusal);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, kTarget, "an undo was refused: /a is bad"));
  // A lookup failure is the exception: it comes back unchanged, where bad_params above became the
  // general refusal.
  EXPECT_EQ(as_undo_refusal(CallError{"alias_lookup_failed", "x"}), (CallError{"alias_lookup_failed", "x"}));
  // Without an object schema there are no members to pick, so the undo data is empty.
  EXPECT_EQ(undo_data_from_result(json(5), nullptr).value(), json::object());
  // Gives an empty object although the schema requires "folder", so picking members does not
  // enforce required ones.
  EXPECT_EQ(undo_data_from_result(kFolderSchema, nullptr).value(), json::object());
}

}  // namespace
