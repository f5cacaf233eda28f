// What the screens see: goldens of the snapshot and of every screen event, the stop texts, the
// call error texts, the privacy notice, and real names put back for the screens only.

#include <gtest/gtest.h>

#include "app/core/redact/aliases.hpp"
#include "app/core/session/views.hpp"
#include "common/log/log.hpp"
#include "session_support.hpp"

namespace session_test {
namespace {

using core::session::ConnectionState;
using core::session::ConnectionTrouble;
using core::session::Entry;
using core::session::ScreenEvent;
using core::session::StopChange;
using core::session::StopState;

// Compares the whole JSON text and not by containment, so the order of members, and each optional
// member that is left out, count as well.
TEST(SessionViewsTest, SnapshotGoldens) {
  Driver d;
  // A fresh state has a connection and nothing else: `session`, `problem` and `conversation` are
  // left out, not written as null.
  EXPECT_EQ(d.state.snapshot().to_json(), R"({"connection":{"state":"offline"}})");
  d.run("conn:signed_out");
  EXPECT_EQ(d.state.snapshot().to_json(), R"({"connection":{"state":"signed_out"}})");

  // Only the inputs are used here; the expectations of these steps are not checked. The spaces
  // around the text are there to show that the user entry holds the trimmed "wifi drops". The
  // hello frame in the first step also takes the connection from signed out to online.
  for (const auto& s : confirmed_problem("  wifi drops  ")) d.run(s.input);
  d.run(R"({"type":"assistant_text","problem_id":"$P","seq":2,"message_id":"m1","delta":"Checking \"it\".","done":true})");
  // The params arrive as `b`, `a` and are written as `a`, `b`, so the golden fixes a sorted order.
  // No "decide:" step ever answers this call, and by the time of the snapshot its entry stands at
  // phase "timeout" with the error "no_answer".
  d.run(R"({"type":"function_call","problem_id":"$P","seq":3,"call_id":"c1","function":"net.fix","params":{"b":[1],"a":"x"},"why":"to fix","approval":{"required":true}})");
  // Seq 4 is the last frame, which is where `last_seq` comes from. The status and the title in the
  // golden come from this update too.
  d.run(R"({"type":"problem_update","problem_id":"$P","seq":4,"status":"fixing","title":"Wi-Fi"})");
  EXPECT_EQ(
      d.state.snapshot().to_json(),
      R"({"connection":{"state":"online"},"session":{"email":"ada@example.com","server_version":"s1","can_stop":true},)"
      R"("problem":{"problem_id":"00000000-0000-4000-8000-000000000001","status":"fixing","title":"Wi-Fi","ended":false,"last_seq":4,"entries":[)"
      R"({"kind":"user","id":"u_1","text":"wifi drops"},{"kind":"assistant","id":"m1","text":"Checking \"it\".","done":true},)"
      R"({"kind":"call","id":"c1","function":"net.fix","title":"net.fix title","summary":"s","function_kind":"action","risk":"low","needs_admin":false,"permission_group":"network","params":{"a":"x","b":[1]},"why":"to fix","phase":"timeout","error":{"code":"no_answer","message":"No answer in time."}}]},)"
      R"("conversation":{"id":"00000000-0000-4000-8000-000000000002","earlier":[],"problems":0,"started_at":1766000000000}})");

  // A local problem takes the place of the current one. It has no frames and no entries, so
  // `last_seq` is 0 and `entries` is empty, and it carries `local`, which the service's problem
  // above lacks. Its id ends in 3 because the first start used up 1 and 2.
  d.run("local:Network Rescue");
  std::string local;
  d.state.snapshot().problem->serialize(local);
  EXPECT_EQ(
      local,
      R"({"problem_id":"00000000-0000-4000-8000-000000000003","status":"diagnosing","title":"Network Rescue","ended":false,"last_seq":0,"entries":[],"local":true})");
}

// Events are built by hand, without a `Driver`, so that rare shapes such as a blocked connection
// can be written down directly. A change in a member's name, order or presence breaks the matching
// line.
TEST(SessionViewsTest, EveryScreenEventGolden) {
  tovelo_common::clock::SystemClock clock;
  struct Case {
    ScreenEvent event;
    std::string json;
  };
  // The readable `reason` is derived from the kind, while `detail` is the text passed in. The
  // empty optional leaves no member behind, so no time from the real clock gets into the golden.
  auto trouble = ConnectionTrouble::new_(core::session::TroubleKind::timeout, std::string("read timed out"), 3,
                                         std::nullopt, clock);
  // Two rules for flags show in the pairs below: `ended`, `done`, `fatal` and `can_stop` are
  // written even when false, but `local` and `stopping` appear only when true. Empty optionals,
  // and the empty list of the user entry, are left out. In the conversation row the 5 is
  // `started_at` and the 1 is `problems`, though the JSON writes them the other way round.
  const std::vector<Case> cases = {
      {ScreenEvent::Connection{ConnectionState::Connecting{trouble}},
       R"({"kind":"connection","connection":{"state":"connecting","trouble":{"kind":"timeout","reason":"The server did not answer in time.","detail":"read timed out","attempts":3}}})"},
      {ScreenEvent::Connection{ConnectionState::Blocked{"app_too_old", "Update."}},
       R"({"kind":"connection","connection":{"state":"blocked","code":"app_too_old","message":"Update."}})"},
      {ScreenEvent::Session{{"ada@example.com", "2.1", false}},
       R"({"kind":"session","session":{"email":"ada@example.com","server_version":"2.1","can_stop":false}})"},
      {ScreenEvent::Problem{{"p1", std::nullopt, std::nullopt, false, false, false, protocol::ProblemState::diagnosing}},
       R"({"kind":"problem","problem":{"problem_id":"p1","status":"diagnosing","ended":false}})"},
      {ScreenEvent::Problem{{"p1", "Printer", "Fixed it", true, true, true, protocol::ProblemState::not_fixed}},
       R"({"kind":"problem","problem":{"problem_id":"p1","status":"not_fixed","title":"Printer","summary":"Fixed it","ended":true,"local":true,"stopping":true}})"},
      {ScreenEvent::Entry{"p1", Entry::Assistant{"m1", "Hel", false}},
       R"({"kind":"entry","problem_id":"p1","entry":{"kind":"assistant","id":"m1","text":"Hel","done":false}})"},
      {ScreenEvent::Conversation{{"c1", {Entry::User{"1/u_1", "hi", {}}}, "Hi", 5, 1}},
       R"({"kind":"conversation","conversation":{"id":"c1","title":"Hi","earlier":[{"kind":"user","id":"1/u_1","text":"hi"}],"problems":1,"started_at":5}})"},
      {ScreenEvent::Error{"rate_limited", "Slow down.", std::nullopt, false},
       R"({"kind":"error","code":"rate_limited","message":"Slow down.","fatal":false})"},
      {ScreenEvent::Error{"problem_not_found", "Gone.", std::string("p1"), true},
       R"({"kind":"error","code":"problem_not_found","message":"Gone.","problem_id":"p1","fatal":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_json(), c.json);
}

// The text depends on the state, the changes and the function still running. While stopping,
// "system.disk_repair" adds the line about the drive, and "network.renew" does not. Once stopped,
// the text of each change follows on a line of its own, in list order.
TEST(SessionViewsTest, StopTextsGolden) {
  // One change without an undo id and one with undo id 4; the second is serialized on its own
  // further down.
  const std::vector<StopChange> two = {{"a1", "Renew", std::nullopt, "\u201CRenew\u201D finished before Tovelo stopped."},
                                       {"a2", "Flush", 4, "\u201CFlush\u201D is still running."}};
  struct Case {
    StopState state;
    std::vector<StopChange> changes;
    std::optional<std::string> running;
    std::string text;
  };
  // The superseded row passes the same two changes but expects an empty text, so the changes reach
  // such an entry only through its list.
  const std::vector<Case> cases = {
      {StopState::stopping, {}, "system.disk_repair", "Stopping after this step\u2026 Keep the drive plugged in."},
      {StopState::stopping, {}, "network.renew", "Stopping after this step\u2026"},
      {StopState::stopped, {}, std::nullopt, "Stopped. Type below to carry on, or start a new problem."},
      {StopState::stopped, two, std::nullopt,
       "Stopped. Type below to carry on, or start a new problem.\n\u201CRenew\u201D finished before Tovelo "
       "stopped.\n\u201CFlush\u201D is still running."},
      {StopState::superseded, two, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto e = core::session::stop_entry("stop_1", c.state, c.changes, c.running);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.changes, c.changes);
    // Holds for the stopping state too: `done` does not tell whether the stop itself is over.
    EXPECT_TRUE(e.done);
  }
  std::string out;
  Entry(core::session::stop_entry("stop_2", StopState::stopped, {two[1]}, std::nullopt)).serialize(out);
  // The line break inside the text must appear as the two characters backslash and n, as JSON
  // escapes it, while the curly quotes stay as plain UTF-8. The golden is put together from raw
  // and ordinary literals, since the escapes in the middle part would not be read in a raw one.
  EXPECT_EQ(out, R"({"kind":"stop","id":"stop_2","state":"stopped","text":"Stopped. Type below to carry on, or start a new problem.)"
                 "\\n\u201CFlush\u201D is still running.\""
                 R"(,"done":true,"changes":[{"call_id":"a2","title":"Flush","undo_id":4,"text":"“Flush” is still running."}]})");
}

// One refused call gives two wordings under the same code: the screen speaks to the user ("Your
// settings don't allow…"), the message to the service speaks about the user ("The user's settings
// do not allow…"). The two are built separately and must keep the same code.
TEST(SessionViewsTest, CallErrorTextsOnTheEntryAndOnTheWireGolden) {
  Driver d;
  for (const auto& s : confirmed_problem()) d.run(s.input);
  // Stored before the call arrives, so the frame meets a group set to "never". The frame says that
  // no approval is required, yet the call is still refused: the user's setting outranks it.
  d.run("perm:network:never");
  auto effects = d.run(R"({"type":"function_call","problem_id":"$P","seq":2,"call_id":"c1","function":"net.fix","params":{},"approval":{"required":false}})");
  // Exactly two effects, the entry and the reply, also means that nothing was sent off to run.
  // ASSERT is needed because the lines below index both.
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(std::get<Effect::Screen>(effects[0].value).event.to_json(),
            R"({"kind":"entry","problem_id":"00000000-0000-4000-8000-000000000001","entry":{"kind":"call","id":"c1","function":"net.fix","title":"net.fix title","summary":"s","function_kind":"action","risk":"low","needs_admin":false,"permission_group":"network","params":{},"phase":"denied","error":{"code":"not_allowed_by_user","message":"Your settings don't allow this kind of change."}}})");
  EXPECT_EQ(std::get<Effect::Send>(effects[1].value).message.serialize(),
            R"({"type":"function_result","problem_id":"00000000-0000-4000-8000-000000000001","call_id":"c1","status":"error","error":{"code":"not_allowed_by_user","message":"The user's settings do not allow this kind of change."}})");
}

// The aliases are made in the `Driver`'s own core, so the same store that gave out a token is the
// one asked to turn it back into the name.
class SessionAliasesTest : public ::testing::Test {
 protected:
  const core::redact::Aliases& aliases() const { return d.fixture.core->aliases(); }
  std::string wifi() const { return *aliases().alias_for(core::redact::Kind::Wifi, "Lovelace-Garden-5G", false); }
  // A printer is registered under two names. The tests below expect the second, "Office Laser 7",
  // when the token is turned back.
  std::string printer() const { return *aliases().alias_for_printer("Office_Laser_7", "Office Laser 7"); }
  // Makes every read of the alias store fail.
  void break_alias_store() {
    // Opens the core's database file a second time, past the core, which stays open and unaware.
    // Tokens have to be fetched before this runs.
    storage_test::Raw raw(d.fixture.path("data") / "tovelo.sqlite");
    raw.exec("DROP TABLE aliases");
  }
  Driver d;
};

// Text that is still streaming may end in the middle of a token, so a token at the very end is
// left alone until more text follows it or the entry is done. Replacing it too early could treat a
// piece of a longer token as a whole one.
TEST_F(SessionAliasesTest, StreamingTextKeepsATrailingTokenUntilDone) {
  const std::string w = wifi();
  const auto streaming = core::session::entry_for_screens(Entry::Assistant{"m", "on " + w, false}, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(streaming.value).text, "on " + w);
  // Only the first five characters of the token have arrived; they are shown as they are, neither
  // dropped nor guessed at.
  const auto cut = core::session::entry_for_screens(Entry::Assistant{"m", "on " + w.substr(0, 5), false}, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(cut.value).text, "on " + w.substr(0, 5));
  const auto done = core::session::entry_for_screens(Entry::Assistant{"m", "on " + w, true}, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(done.value).text, "on Lovelace-Garden-5G");
  // Not done either, but the text after the token shows that the token is complete, so it can be
  // replaced at once.
  const auto middle = core::session::entry_for_screens(Entry::Assistant{"m", w + " drops", false}, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(middle.value).text, "Lovelace-Garden-5G drops");
}

// Three places are treated differently: strings in `params` get real names at any depth, a member
// called `id` does so only at the top level, and `result` is left as it is.
TEST_F(SessionAliasesTest, CallParamsGetRealNamesButNestedIdsAndTheResultKeepTokens) {
  const std::string w = wifi(), p = printer();
  core::session::CallEntry call;
  call.id = "c1";
  call.function = "net.fix";
  call.why = "because " + w + " drops";
  // The printer token appears twice under the key `id`. The outer one becomes "Office Laser 7",
  // while the one inside the `networks` array keeps its token. The bare string in that array is
  // replaced like any other, and the number passes through.
  call.params = json::Value{{"id", p}, {"networks", {{{"name", w}, {"id", p}}, w}}, {"n", 3}};
  call.result = json::Value{{"network", w}};
  // `Entry(call)` is a copy, so `call` still holds the tokens and can serve as the expected value
  // for `result` below.
  const auto shown = std::get<Entry::Call>(core::session::entry_for_screens(Entry(call), aliases()).value);
  EXPECT_EQ(shown.why, "because Lovelace-Garden-5G drops");
  EXPECT_EQ(shown.params, (json::Value{{"id", "Office Laser 7"},
                                       {"networks", {{{"name", "Lovelace-Garden-5G"}, {"id", p}}, "Lovelace-Garden-5G"}},
                                       {"n", 3}}));
  EXPECT_EQ(shown.result, call.result);
  EXPECT_EQ(shown.id, "c1");
}

// Names are put back in the copy made for the screens, both for single events and for whole
// snapshots. The state must go on holding tokens, or real names could slip into whatever is built
// from it later.
TEST_F(SessionAliasesTest, EventsAndSnapshotRestoreOnlyTheirTextsAndTheStateKeepsTokens) {
  const std::string w = wifi();
  for (const auto& s : confirmed_problem()) d.run(s.input);
  // The token is spliced between raw literals, so the frame carries it just as the service would
  // send it back.
  d.run(R"({"type":"problem_update","problem_id":"$P","seq":2,"status":"fixing","title":"Fix )" + w +
        R"(","summary":"Rejoin )" + w + R"("})");
  auto effects = d.run(R"({"type":"assistant_text","problem_id":"$P","seq":3,"message_id":"m","delta":"Rejoining )" + w +
                       R"(","done":true})");
  const auto shown = core::session::for_screens(std::get<Effect::Screen>(effects[0].value).event, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(std::get<ScreenEvent::Entry>(shown.value).entry.value).text,
            "Rejoining Lovelace-Garden-5G");
  const auto snap = core::session::snapshot_for_screens(d.state.snapshot(), aliases());
  EXPECT_EQ(snap.problem->title, "Fix Lovelace-Garden-5G");
  EXPECT_EQ(snap.problem->summary, "Rejoin Lovelace-Garden-5G");
  EXPECT_EQ(d.state.problem()->title, "Fix " + w) << "the state keeps the tokens";
  // An error message is not searched for tokens: even one that contains a token comes out equal to
  // the input.
  const ScreenEvent error = ScreenEvent::Error{"server_error", "on " + w, std::nullopt, false};
  EXPECT_EQ(core::session::for_screens(error, aliases()), error) << "errors pass unchanged";
}

// The two directions fail in different ways. Towards the screen the text is kept with its token,
// which is merely less readable. Towards the service the whole text is replaced by a notice,
// because without the filter a real name could go out.
TEST_F(SessionAliasesTest, AStoreThatCannotBeReadLeavesTextsAndWithholdsOutgoingText) {
  const std::string w = wifi();
  break_alias_store();
  const auto e = core::session::entry_for_screens(Entry::Assistant{"m", "on " + w, true}, aliases());
  EXPECT_EQ(std::get<Entry::Assistant>(e.value).text, "on " + w);

  // Must exist before the next call, as the warning is logged during it.
  tovelo_common::log::Capture capture;
  const std::string sent = core::session::redact_outgoing(*d.fixture.core, "my Lovelace-Garden-5G drops", 10);
  EXPECT_EQ(sent, "(The app could not run its privacy filter on this text, so it was not sent.)");
  // The notice comes out whole, at 76 bytes, although the call passes 10 as its last argument.
  EXPECT_EQ(sent.size(), 76u);
  const auto lines = capture.lines();
  // Only the start of the line is compared, since what follows is the database's own error text.
  // Other log lines may be present, so one match is enough.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const tovelo_common::log::Line& l) {
    return l.level == spdlog::level::warn && l.target == "tovelo_desktop_lib::core::session" &&
           l.text.starts_with("the privacy filter failed, so a text was not sent: database error: ");
  }));
}

}  // namespace
}  // namespace session_test
