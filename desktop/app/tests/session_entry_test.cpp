/*
 * Checks how the entries of a session are written as JSON and read back, one at a time and as a
 * list. A table of golden pairs ties sample entries to their exact text, and it serves both the
 * single-entry and the list tests. Further tables show what the reader forgives, such as member
 * order and nulls, and what makes it refuse a whole list, with the error it gives. The remaining
 * tests cover the size kept for an attachment and the seed files of the fuzzer, which must all be
 * readable lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/session/entry.hpp"

namespace {

namespace s = core::session;
namespace p = tovelo_common::generated::protocol;
namespace catalog = tovelo_common::catalog;
using tovelo_common::json::Value;

// Sets only what a call must have and leaves the optional members empty. It is both the short
// golden call and the expected value of the lenient reading test, so a change here means changing
// both texts.
s::CallEntry plain_call() {
  s::CallEntry c;
  c.id = "c1";
  c.function = "network.dns_test";
  c.title = "DNS test";
  c.summary = "Checks name lookups";
  c.function_kind = catalog::FunctionKind::Check;
  c.risk = catalog::Risk::None;
  c.params = Value::parse(R"({"host":"@@HOST_1@@"})");
  c.phase = s::CallPhase::awaiting_approval;
  return c;
}

// Starts from the plain call and fills in the optional members, so the golden text shows the place
// of each one. The combination is not meant to be realistic: a blocked call here also has a result
// and an error.
s::CallEntry full_call() {
  s::CallEntry c = plain_call();
  c.function_kind = catalog::FunctionKind::Action;
  c.risk = catalog::Risk::High;
  c.needs_admin = true;
  c.permission_group = "network";
  // The keys are given as z, then a, while the golden text has a before z: params are written in
  // key order. The null inside params is kept, unlike an empty optional member of the entry
  // itself.
  c.params = Value::parse(R"({"z":null,"a":[1,-2,3.5]})");
  c.why = "to \"fix\" it";
  catalog::Undo undo;
  undo.strategy = catalog::UndoStrategy::Inverse;
  undo.note = "Turns it back";
  // The undo data is sorted in the same way, from b, a to a, b.
  undo.data = Value::parse(R"({"b":1,"a":2})");
  undo.aliases = {{"ssid", "@@WIFI_1@@"}};
  c.undo = undo;
  c.phase = s::CallPhase::blocked;
  c.blocked_reason = "not_allowed";
  c.result = Value::parse(R"({"ok":true})");
  c.error = p::ErrorInfo{"no_route", "No route"};
  c.undo_id = -7;
  // This is the largest unsigned 64-bit value; it must pass through as an integer, since a double
  // could not hold it exactly.
  c.duration_ms = 18446744073709551615ull;
  return c;
}

// An entry together with the exact text it must be written as; the name only labels a failure.
struct Golden {
  const char* name;
  s::Entry entry;
  std::string text;
};

std::vector<Golden> goldens() {
  // The first change has an undo id and the second has none, so the text shows undo_id both
  // written and left out.
  s::Entry::Stop stop{"stop_1", s::StopState::stopped, "Stopped", true,
                      {s::StopChange{"c1", "Wi-Fi off", 3, "Turned Wi-Fi off"}, s::StopChange{"c2", "DNS", {}, "x"}}};
  return {
      {"user plain", s::Entry::User{"u_1", "caf\xc3\xa9 \"q\" \\ \n\x1f", {}},
       "{\"kind\":\"user\",\"id\":\"u_1\",\"text\":\"caf\xc3\xa9 \\\"q\\\" \\\\ \\n\\u001f\"}"},
      {"user attachments",
       s::Entry::User{"u_2", "see", {{p::AttachmentKind::screenshot, 7}, {p::AttachmentKind::error_text, 0}}},
       R"({"kind":"user","id":"u_2","text":"see","attachments":[{"kind":"screenshot","bytes":7},{"kind":"error_text","bytes":0}]})"},
      {"assistant", s::Entry::Assistant{"m1", "Hello", false}, R"({"kind":"assistant","id":"m1","text":"Hello","done":false})"},
      {"call plain", plain_call(),
       R"({"kind":"call","id":"c1","function":"network.dns_test","title":"DNS test","summary":"Checks name lookups","function_kind":"check","risk":"none","needs_admin":false,"params":{"host":"@@HOST_1@@"},"phase":"awaiting_approval"})"},
      {"call full", full_call(),
       R"({"kind":"call","id":"c1","function":"network.dns_test","title":"DNS test","summary":"Checks name lookups","function_kind":"action","risk":"high","needs_admin":true,"permission_group":"network","params":{"a":[1,-2,3.5],"z":null},"why":"to \"fix\" it","undo":{"strategy":"inverse","note":"Turns it back","data":{"a":2,"b":1},"aliases":{"ssid":"@@WIFI_1@@"}},"phase":"blocked","blocked_reason":"not_allowed","result":{"ok":true},"error":{"code":"no_route","message":"No route"},"undo_id":-7,"duration_ms":18446744073709551615})"},
      {"stop empty", s::Entry::Stop{"stop_2", s::StopState::superseded, "Stopped", true, {}},
       R"({"kind":"stop","id":"stop_2","state":"superseded","text":"Stopped","done":true})"},
      {"stop changes", stop,
       R"({"kind":"stop","id":"stop_1","state":"stopped","text":"Stopped","done":true,"changes":[{"call_id":"c1","title":"Wi-Fi off","undo_id":3,"text":"Turned Wi-Fi off"},{"call_id":"c2","title":"DNS","text":"x"}]})"},
      {"control", s::Entry::Control{"control_1", s::ControlState::working, {}, "Opening Wi-Fi", true},
       R"({"kind":"control","id":"control_1","state":"working","text":"Opening Wi-Fi","done":true})"},
      {"control permissions",
       s::Entry::Control{"control_2", s::ControlState::permissions, core::control::Permissions{true, false}, "Needs", true},
       R"({"kind":"control","id":"control_2","state":"permissions","permissions":{"screen":true,"accessibility":false},"text":"Needs","done":true})"},
  };
}

// Each golden entry is checked three ways: its written text, reading that text directly, and
// reading it from an already parsed value. Both readers must give an entry equal to the original.
TEST(SessionEntryTest, EntriesHaveTheirExactTextAndReadBackEqual) {
  for (const Golden& g : goldens()) {
    std::string out;
    g.entry.serialize(out);
    EXPECT_EQ(out, g.text) << g.name;
    auto back = s::Entry::deserialize(std::string_view(out));
    // Stops here on failure because the next line dereferences the result.
    ASSERT_TRUE(back) << g.name << ": " << back.error().message();
    EXPECT_EQ(*back, g.entry) << g.name;
    auto from_value = s::Entry::deserialize(Value::parse(out));
    ASSERT_TRUE(from_value) << g.name;
    EXPECT_EQ(*from_value, g.entry) << g.name;
  }
}

TEST(SessionEntryTest, ListsRoundTrip) {
  std::vector<s::Entry> list;
  // All golden entries go into one list, so the different kinds are also read one after another
  // from the same text.
  for (const Golden& g : goldens()) list.push_back(g.entry);
  const std::string text = s::entries_to_json(list);
  auto back = s::read_entries(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, list);

  EXPECT_EQ(s::entries_to_json({}), "[]");
  // Spaces around and inside an empty list are accepted.
  auto empty = s::read_entries(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  std::string obj;
  tovelo_common::json::ObjectWriter w(obj);
  // serialize_entries adds an "entries" member to an object the caller has opened, and the caller
  // closes it.
  s::serialize_entries(w, {s::Entry::Assistant{"m", "t", true}});
  w.end();
  EXPECT_EQ(obj, R"({"entries":[{"kind":"assistant","id":"m","text":"t","done":true}]})");
}

// The kind may come after the other members, so the reader cannot count on knowing the type of
// entry when it meets them. A null or an empty list for an optional member reads the same as
// leaving it out.
TEST(SessionEntryTest, ReadingIsLenientAboutOrderNullsAndUnknownMembers) {
  struct Case {
    const char* text;
    s::Entry want;
  };
  // The last case gives every optional member of a call as null and adds an unknown one, and must
  // still equal the plain call.
  s::CallEntry call = plain_call();
  const Case cases[] = {
      {R"({"id":"u_1","text":"hi","kind":"user"})", s::Entry::User{"u_1", "hi", {}}},
      {R"({"id":"u_1","attachments":null,"text":"hi","kind":"user","extra":{"a":[1]}})", s::Entry::User{"u_1", "hi", {}}},
      {R"({"kind":"stop","id":"s","state":"stopping","text":"t","done":true,"changes":[]})",
       s::Entry::Stop{"s", s::StopState::stopping, "t", true, {}}},
      {R"({"kind":"stop","id":"s","state":"stopping","text":"t","done":false})",
       s::Entry::Stop{"s", s::StopState::stopping, "t", false, {}}},
      {R"({"kind":"control","id":"c","state":"done","permissions":null,"text":"t","done":true})",
       s::Entry::Control{"c", s::ControlState::done, {}, "t", true}},
      {R"({"why":null,"undo":null,"result":null,"error":null,"undo_id":null,"duration_ms":null,"blocked_reason":null,)"
       R"("permission_group":null,"kind":"call","id":"c1","function":"network.dns_test","title":"DNS test",)"
       R"("summary":"Checks name lookups","function_kind":"check","risk":"none","needs_admin":false,)"
       R"("params":{"host":"@@HOST_1@@"},"phase":"awaiting_approval","newer":true})",
       call},
  };
  for (const Case& c : cases) {
    auto e = s::Entry::deserialize(std::string_view(c.text));
    ASSERT_TRUE(e) << c.text << ": " << e.error().message();
    EXPECT_EQ(*e, c.want) << c.text;
  }
  // Unknown members are dropped when the entry is written again.
  auto e = s::Entry::deserialize(std::string_view(R"({"kind":"assistant","id":"m","text":"t","done":true,"x":1})"));
  // The unknown member x does not fail the read, and it is gone from the text written below.
  ASSERT_TRUE(e);
  std::string out;
  e->serialize(out);
  EXPECT_EQ(out, R"({"kind":"assistant","id":"m","text":"t","done":true})");
}

// One bad entry fails the list even when a good one comes before it, as in the case where only the
// second user entry lacks its id. The reader gives back an error and no partial list.
TEST(SessionEntryTest, BadEntriesMakeTheWholeListUnreadable) {
  struct Case {
    const char* text;
    const char* description;
  };
  // Each description need only occur within the error, so a case may give just its beginning, as
  // the one for `Check` does. That case also shows that variant names are case-sensitive. A
  // repeated kind is refused whether the first one opens the entry or follows other members.
  const Case cases[] = {
      {R"([{"kind":"note","id":"n"}])",
       "unknown variant `note`, expected one of `user`, `assistant`, `call`, `stop`, `control`"},
      {R"([{"id":"n","kind":"note"}])",
       "unknown variant `note`, expected one of `user`, `assistant`, `call`, `stop`, `control`"},
      {R"([{"kind":"call","id":"c1","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none",)"
       R"("needs_admin":false,"params":{},"phase":"paused"}])",
       "unknown variant `paused`, expected one of `awaiting_approval`, `awaiting_answer`, `approved`, `running`, "
       "`ok`, `error`, `denied`, `blocked`, `timeout`, `stopped`"},
      {R"([{"kind":"call","id":"c1","function":"f","title":"t","summary":"s","function_kind":"Check","risk":"none",)"
       R"("needs_admin":false,"params":{},"phase":"ok"}])",
       "unknown variant `Check`"},
      {R"([{"kind":"call","id":"c1","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none",)"
       R"("needs_admin":false,"params":[],"phase":"ok"}])",
       "invalid type: sequence, expected a map"},
      {R"([{"kind":"call","id":"c1","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none",)"
       R"("needs_admin":false,"params":{},"phase":"ok","undo":{"note":"n"}}])",
       "missing field `strategy`"},
      {R"([{"kind":"call","id":"c1","function":"f","title":"t","summary":"s","function_kind":"check","risk":"none",)"
       R"("needs_admin":false,"phase":"ok"}])",
       "missing field `params`"},
      {R"([{"kind":"user","id":"u_1","text":"a"},{"text":"hi","kind":"user"}])", "missing field `id`"},
      {R"([{"id":"u_1","text":"hi"}])", "missing field `kind`"},
      {R"([{"kind":"user","id":"u_1","text":"a","kind":"user"}])", "duplicate field `kind`"},
      {R"([{"id":"u_1","kind":"user","text":"a","kind":"user"}])", "duplicate field `kind`"},
      {R"([{"kind":"user","id":"u_1","text":"a","text":"b"}])", "duplicate field `text`"},
      {R"([{"kind":"assistant","id":"m","text":null,"done":true}])", "invalid type: null, expected a string"},
      {R"([{"kind":"stop","id":"s","state":"gone","text":"t","done":true}])",
       "unknown variant `gone`, expected one of `stopping`, `stopped`, `superseded`"},
      {R"([{"kind":"control","id":"c","state":"working","text":"t","done":true,"permissions":{"screen":true}}])",
       "missing field `accessibility`"},
      {R"([{"kind":"user","id":"u","text":"t","attachments":[{"kind":"photo","bytes":1}]}])",
       "unknown variant `photo`, expected `screenshot` or `error_text`"},
      {R"([{"kind":"user","id":"u","text":"t","attachments":[{"kind":"screenshot","bytes":-1}]}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"kind":"stop","id":"s","state":"stopped","text":"t","done":true,"changes":[{"call_id":"c","text":"x"}]}])",
       "missing field `title`"},
      {R"({"kind":"user","id":"u","text":"t"})", "invalid type: map, expected a sequence of entries"},
  };
  for (const Case& c : cases) {
    auto list = s::read_entries(c.text);
    ASSERT_FALSE(list) << c.text;
    // The error has two texts: the description says what is wrong, and the message checked below
    // also gives the position.
    EXPECT_NE(list.error().description.find(c.description), std::string::npos)
        << c.text << "\n  got: " << list.error().description;
    // The cases hold no line breaks, so the line is 1 for each; the column is left unchecked.
    EXPECT_NE(list.error().message().find(" at line 1 column "), std::string::npos);
  }
}

TEST(SessionEntryTest, AttachmentNotesKeepOnlyTheSize) {
  // The ten base64 characters carry 60 bits, which make 7 whole bytes. The size is that of the
  // decoded image, not of the encoded text.
  EXPECT_EQ(s::AttachmentNote::of({p::AttachmentKind::screenshot, p::AttachmentMime::image_png, "AAAAAAAAAA", {}}).bytes,
            7u);
  // An attachment without data counts as 0 bytes and is not an error.
  EXPECT_EQ(s::AttachmentNote::of({p::AttachmentKind::screenshot, {}, {}, {}}).bytes, 0u);
  // The size of a text counts UTF-8 bytes, not characters: three letters and a two-byte é make 5.
  EXPECT_EQ(s::AttachmentNote::of({p::AttachmentKind::error_text, {}, {}, "caf\xc3\xa9"}).bytes, 5u);
  EXPECT_EQ(s::AttachmentNote::of({p::AttachmentKind::error_text, {}, {}, {}}).bytes, 0u);
}

}  // namespace

#include <filesystem>

#include "testing/support.hpp"

namespace {

// Reads each file in the seed directory as a list of entries. A change to the format that makes a
// seed unreadable fails here, and the path in the message tells which one.
TEST(SessionEntryTest, FuzzSeedsAreListsThatRead) {
  const auto dir = tovelo_testing::source_dir() / "desktop/app/fuzz/seeds/session_entry";
  int count = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    auto list = core::session::read_entries(tovelo_testing::read_file(f.path()));
    // The error is asked for only when the read failed, since a result that succeeded holds none.
    EXPECT_TRUE(list) << f.path() << ": " << (list ? "" : list.error().message());
    ++count;
  }
  // Without this check an empty directory would pass, as the loop would have nothing to test.
  EXPECT_GT(count, 0);
}

}  // namespace
