// Stored conversations (the record, opening, continuing, the local problem, closing and settling
// entries) and what leaves the app (outgoing texts, attachments, the device summary, earlier turns,
// function results).

#include <gtest/gtest.h>

#include "app/core/conversations/conversations.hpp"
#include "app/core/scan/last_scan.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"
#include "session_support.hpp"

namespace session_test {
namespace {

using core::session::CallPhase;
using core::session::Entry;
using core::session::ProblemView;
namespace fk = tovelo_common::catalog;

// Builds one whole assistant message, since done is fixed to true. The id and delta go in without
// JSON escaping, so a quote or backslash in them would break the frame. The $P marker stays in the
// text, so the result is meant for Driver::run and not for parsing as it stands.
std::string text_frame(std::int64_t seq, std::string_view id, std::string_view delta) {
  return R"({"type":"assistant_text","problem_id":"$P","seq":)" + std::to_string(seq) + R"(,"message_id":")" +
         std::string(id) + R"(","delta":")" + std::string(delta) + R"(","done":true})";
}

// Searches from the back, so the newest start_problem wins when there are several. The reference
// points into the caller's effects: either keep them in a variable, as with first below, or copy
// the message within the same statement, as the forty-turn test does.
const protocol::AppMessage::StartProblem& last_start(const Effects& effects) {
  for (auto it = effects.rbegin(); it != effects.rend(); ++it) {
    if (const auto* s = std::get_if<Effect::Send>(&it->value))
      if (const auto* m = std::get_if<protocol::AppMessage::StartProblem>(&s->message.value)) return *m;
  }
  // Throwing fails the calling test at once, and a reference return has no empty value to give
  // back.
  throw std::runtime_error("no start_problem among the effects");
}

// Follows one conversation through its whole life: nothing to store, first problem, save and load,
// opening in a second session, and two continuations. Each stage uses the state left by the one
// before, so the order of the steps matters.
TEST(SessionStoredTest, RecordOpenAndContinue) {
  Driver d;
  EXPECT_FALSE(d.state.conversation_record(1));
  d.run(hello_ok);
  d.run("local:Network Rescue");
  EXPECT_FALSE(d.state.conversation_record(1)) << "a conversation without entries is not stored";

  // Replaces the empty local problem. The text is trimmed before the title is cut to 60
  // characters; cutting first would leave only 57 x after the three leading spaces. The entry
  // itself keeps all 70, as the opened screen shows further down.
  d.run("start:   " + std::string(70, 'x') + "  ");
  // The argument is the time of the record and comes back as updated_at.
  auto rec = d.state.conversation_record(77);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->title, std::string(60, 'x'));
  EXPECT_EQ(rec->updated_at, 77);
  // The local problem opened before is not counted.
  EXPECT_EQ(rec->problems, 1u);
  EXPECT_EQ(rec->status, protocol::ProblemState::diagnosing);
  EXPECT_EQ(rec->last_problem_id, d.problem_id());
  ASSERT_EQ(rec->entries.size(), 1u);
  // Each problem starts its own ids again at u_1, so the record puts the problem's number in front
  // to keep ids distinct across the conversation.
  EXPECT_EQ(rec->entries[0].id(), "1/u_1");
  EXPECT_EQ(d.state.problem()->entries[0].id(), "u_1") << "the state keeps its own ids";

  // Stored and loaded back, then opened: the stored last problem takes no service message.
  d.run("sent");
  d.run(R"({"type":"problem_started","problem_id":"$P","seq":1})");
  d.run(text_frame(2, "m1", "Try turning it off."));
  // Trimmed, this summary equals the text of m1, so closing_entries adds nothing and the record
  // stays at two entries.
  d.run(R"({"type":"problem_update","problem_id":"$P","seq":3,"status":"fixed","summary":"  Try turning it off. "})");
  const auto stored = *d.state.conversation_record(100);
  ASSERT_EQ(stored.entries.size(), 2u) << "the summary is already the last words: no closing entry";
  // The round trip through the database has to give back an equal record, so a field that is not
  // written or not read shows up in the comparison below.
  core::conversations::Conversations store(d.fixture.core->db());
  ASSERT_TRUE(store.save(stored));
  auto loaded = store.load(stored.id);
  // There are two layers to check before the double dereference: whether the load worked, and
  // whether it gave a conversation.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, stored);

  // A second session with its own state, so whatever it shows can only come from the loaded
  // record.
  Driver other;
  other.run(hello_ok);
  // Opening only draws screens: first the conversation with its stored entries under earlier, then
  // the last problem, already ended and without entries of its own. No send is among the effects.
  auto opened = other.state.open_conversation(**loaded, other.fresh());
  EXPECT_EQ(effects_json(opened).dump(),
            R"([{"screen":{"conversation":{"earlier":[{"id":"1/u_1","kind":"user","text":")" + std::string(70, 'x') +
                R"("},{"done":true,"id":"1/m1","kind":"assistant","text":"Try turning it off."}],"id":")" + stored.id +
                R"(","problems":1,"started_at":1766000000000,"title":")" + std::string(60, 'x') +
                R"("},"kind":"conversation"}},{"screen":{"kind":"problem","problem":{"ended":true,"problem_id":")" +
                stored.last_problem_id.value() + R"(","status":"fixed","title":")" + std::string(60, 'x') + R"("}}}])");
  // The sequence number follows on from the stored problem's 3, yet the message has no effect.
  EXPECT_TRUE(other.run(text_frame(4, "m2", "late")).empty());

  // Continuing twice: the new problems are stored with the numbers 2 and 3.
  auto first = other.run("continue:and the scanner?");
  // The two stored entries, one from the user and one from the assistant, travel as earlier turns.
  EXPECT_EQ(last_start(first).earlier->size(), 2u);
  other.run("sent");
  other.run(R"({"type":"problem_started","problem_id":"$P","seq":1})");
  other.run(text_frame(2, "n1", "Scanner ok."));
  // Ends the second problem without a summary, so no closing entry comes between 2/n1 and 3/u_1 in
  // the ids below.
  other.run("end:user_closed");
  other.run("continue:one more");
  auto rec3 = other.state.conversation_record(200);
  ASSERT_TRUE(rec3);
  // The order is by problem and then by entry. The entries of problem 1 keep the prefix they were
  // stored with and do not get a second one.
  std::vector<std::string> ids;
  for (const auto& e : rec3->entries) ids.push_back(e.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"1/u_1", "1/m1", "2/u_1", "2/n1", "3/u_1"}));
  EXPECT_EQ(rec3->problems, 3u);
  EXPECT_EQ(rec3->title, std::string(60, 'x')) << "the conversation keeps its first title";
  EXPECT_TRUE(other.run("continue:   ").empty()) << "the open problem has not ended";
}

// Builds 46 turns: the opening text, 44 alternating answers and user texts, and the closing
// summary. The newest 40 are sent, and only if the service announced the feature.
TEST(SessionStoredTest, ContinuingSendsTheLastFortyEarlierTurnsOnlyWithTheFeature) {
  for (bool feature : {true, false}) {
    SCOPED_TRACE(feature);
    Driver d;
    // The second greeting announces stop_turn alone, so the start message has to leave earlier out
    // altogether and not send an empty list.
    d.run(feature ? hello_ok
                  : R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"a@b"},"features":["stop_turn"]})");
    d.run("start:turn 0");
    d.run("sent");
    d.run(R"({"type":"problem_started","problem_id":"$P","seq":1})");
    for (int i = 1; i < 45; ++i) {
      // Odd numbers are answers and even ones are the user's texts, so turn 6 is a user turn.
      if (i % 2) {
        // Only answers use a sequence number here, so the frames carry 2, 4, 6 up to 44. The
        // numbers rise with gaps, and 99 and 100 below stay above them.
        d.run(text_frame(i + 1, "m" + std::to_string(i), "answer " + std::to_string(i)));
      } else {
        d.run("type:turn " + std::to_string(i));
      }
    }
    // The call and the stop do not count as turns. They come after the last answer, and the
    // summary that follows them is new text, so it becomes the closing turn.
    d.run(R"({"type":"function_call","problem_id":"$P","seq":99,"call_id":"c1","function":"net.check","params":{},"approval":{"required":false}})");
    d.run("stop");
    d.run(R"({"type":"problem_update","problem_id":"$P","seq":100,"status":"not_fixed","summary":"Gave up."})");
    // The message is copied here because the effects it lives in are gone at the end of this
    // statement.
    auto start = last_start(d.run("continue:again"));
    if (!feature) {
      EXPECT_FALSE(start.earlier);
      continue;
    }
    ASSERT_TRUE(start.earlier);
    ASSERT_EQ(start.earlier->size(), 40u);
    // Turns 0 to 5 drop out; turns 6 to 44 make 39, and the closing one makes 40.
    EXPECT_EQ(start.earlier->front().text, "turn 6") << "of 46 turns (with the closing one) the first six drop";
    EXPECT_EQ(start.earlier->back().role, protocol::TurnRole::assistant);
    EXPECT_EQ(start.earlier->back().text, "Gave up.");
    EXPECT_TRUE(d.run("continue:").empty());
  }
}

TEST(SessionStoredTest, ContinuingWithNothingToSayDoesNothing) {
  Driver d;
  for (const auto& s : confirmed_problem()) d.run(s.input);
  d.run("end:user_closed");
  // Spaces and a line break trim to nothing, so no new problem starts and the ended one stays in
  // the state.
  EXPECT_TRUE(d.run("continue:  \n ").empty());
  ASSERT_TRUE(d.state.problem());
  std::vector<protocol::Attachment> one{{protocol::AttachmentKind::error_text, std::nullopt, std::nullopt, "boom"}};
  // Calls the state directly to pass an attachment together with an empty text.
  auto effects = d.state.continue_conversation(d.fresh(), "", one, {}, *d.fixture.core);
  EXPECT_FALSE(effects.empty()) << "an attachment alone continues";
}

// A local problem shows on screen like any other, but the user's input to it, its start and its
// end produce nothing to send.
TEST(SessionStoredTest, TheLocalProblemNeverReachesTheService) {
  Driver d;
  d.run(hello_ok);
  // Two screens and no send. The ids are predictable in the fixture and show that the problem
  // takes its id before the conversation does. The conversation counts 0 problems.
  auto effects = d.run("local:Network Rescue");
  EXPECT_EQ(effects_json(effects).dump(),
            R"([{"screen":{"conversation":{"earlier":[],"id":"00000000-0000-4000-8000-000000000002","problems":0,"started_at":1766000000000},"kind":"conversation"}},)"
            R"({"screen":{"kind":"problem","problem":{"ended":false,"local":true,"problem_id":"00000000-0000-4000-8000-000000000001","status":"diagnosing","title":"Network Rescue"}}}])");
  EXPECT_FALSE(d.state.pending_start());
  EXPECT_TRUE(d.state.is_local_problem(d.problem_id()));
  // Typing, events and stop are dropped without even a screen change, although the problem is
  // open.
  EXPECT_TRUE(d.run("type:hello").empty());
  EXPECT_TRUE(d.run("event:steps_done").empty());
  EXPECT_TRUE(d.run("stop").empty());
  // A function call is not dropped: it goes through the same handling as one from the service.
  auto rescue_call = d.run(
      R"({"type":"function_call","problem_id":"$P","seq":1,"call_id":"k1","function":"net.check","params":{},"approval":{"required":false}})");
  EXPECT_EQ(rescue_call.size(), 2u) << "the rescue's own messages go through the state machine";
  // Screen control is not available in a local problem, so the request is answered with a refusal
  // as the first effect.
  auto refused = d.run(R"({"type":"control_request","problem_id":"$P","request_id":"r","op":"begin"})");
  EXPECT_EQ(effects_json(refused)[0]["send"]["kind"], "refused");
  auto ended = d.run("end:user_closed");
  ASSERT_EQ(ended.size(), 1u) << "no end_problem for a local problem";
  EXPECT_TRUE(std::holds_alternative<Effect::Screen>(ended[0].value));
}

// The summary becomes a last assistant entry only if the problem has ended, has entries, and the
// summary says something the last entry does not already say.
TEST(SessionStoredTest, ClosingEntries) {
  auto call = [](fk::FunctionKind kind, CallPhase phase) {
    core::session::CallEntry c;
    c.id = "c1";
    c.function = "f";
    c.function_kind = kind;
    c.phase = phase;
    return Entry(c);
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    bool ended;
    std::optional<std::string> summary;
    protocol::ProblemState status;
    bool closing_added;
  };
  // Shared by the cases as the plain last entry, one that can never make a summary redundant.
  const Entry user = Entry::User{"u_1", "hi", {}};
  // Texts are compared whole after trimming: " Done. " equals "Done.  ", but "Done. Bye" does not,
  // so there the entry is added. A summary beginning with Stopped, in any case of letters, is left
  // out after a stopped action that ended as not fixed; with status fixed, or after a stopped
  // check, it is added.
  const std::vector<Case> cases = {
      {"open problem", {user}, false, "Done.", protocol::ProblemState::fixing, false},
      {"no summary", {user}, true, std::nullopt, protocol::ProblemState::fixed, false},
      {"blank summary", {user}, true, " \n", protocol::ProblemState::fixed, false},
      {"no entries", {}, true, "Done.", protocol::ProblemState::fixed, false},
      {"last assistant says it", {user, Entry::Assistant{"m", " Done. ", true}}, true, "Done.  ", protocol::ProblemState::fixed, false},
      {"last assistant says more", {user, Entry::Assistant{"m", "Done. Bye", true}}, true, "Done.", protocol::ProblemState::fixed, true},
      {"stopped action, not fixed, summary begins with Stopped", {user, call(fk::FunctionKind::Action, CallPhase::stopped)}, true,
       "STOPPED by you", protocol::ProblemState::not_fixed, false},
      {"stopped action, fixed", {user, call(fk::FunctionKind::Action, CallPhase::stopped)}, true, "Stopped by you",
       protocol::ProblemState::fixed, true},
      {"stopped check", {user, call(fk::FunctionKind::Check, CallPhase::stopped)}, true, "Stopped by you",
       protocol::ProblemState::not_fixed, true},
      {"other last entry", {user}, true, "  All good  ", protocol::ProblemState::fixed, true},
  };
  for (const auto& c : cases) {
    ProblemView p;
    p.entries = c.entries;
    p.ended = c.ended;
    p.summary = c.summary;
    p.status = c.status;
    auto out = core::session::closing_entries(p);
    // Has to be an ASSERT: back() below is undefined on an empty list.
    ASSERT_EQ(out.size(), c.entries.size() + (c.closing_added ? 1 : 0)) << c.name;
    if (c.closing_added) {
      // The added entry has the fixed id "end", is already done, and holds the trimmed summary: "
      // All good  " becomes "All good".
      EXPECT_EQ(out.back(), Entry(Entry::Assistant{"end", std::string(tovelo_common::text::trim_white_space(*c.summary)), true}))
          << c.name;
    }
  }
}

// Settling turns an entry of a finished problem into history: it gets the problem's number in its
// id, and whatever was still in progress gets a final state.
TEST(SessionStoredTest, SettlingEntries) {
  core::session::CallEntry running;
  running.id = "c1";
  running.phase = CallPhase::running;
  // Despite its name this call is in the approved phase, so it is still unfinished, but it already
  // carries an error.
  core::session::CallEntry failed = running;
  failed.phase = CallPhase::approved;
  failed.error = protocol::ErrorInfo{"stopped", "You pressed Stop."};
  core::session::CallEntry ok = running;
  ok.phase = CallPhase::ok;
  struct Case {
    Entry in;
    Entry out;
  };
  // Each expected call is a copy of the input with only the listed changes, so every other field
  // must come through untouched. A running call becomes a timeout with no_answer; one that already
  // has an error keeps it; an ok call changes only its id. Half-written text becomes done,
  // stopping becomes stopped, and a control waiting for permissions becomes stopped and loses
  // them. Superseded and needs_user are already final and stay.
  const std::vector<Case> cases = {
      {running, [&] {
         auto c = running;
         c.id = "2/c1";
         c.phase = CallPhase::timeout;
         c.error = protocol::ErrorInfo{"no_answer", "No answer in time."};
         return Entry(c);
       }()},
      {failed, [&] {
         auto c = failed;
         c.id = "2/c1";
         c.phase = CallPhase::timeout;
         return Entry(c);
       }()},
      {ok, [&] {
         auto c = ok;
         c.id = "2/c1";
         return Entry(c);
       }()},
      {Entry::Assistant{"m", "par", false}, Entry::Assistant{"2/m", "par", true}},
      {Entry::Stop{"stop_1", core::session::StopState::stopping, "x", true, {}},
       Entry::Stop{"2/stop_1", core::session::StopState::stopped, "x", true, {}}},
      {Entry::Stop{"stop_1", core::session::StopState::superseded, "", true, {}},
       Entry::Stop{"2/stop_1", core::session::StopState::superseded, "", true, {}}},
      {Entry::Control{"control_1", core::session::ControlState::permissions, core::control::Permissions{true, false}, "t", true},
       Entry::Control{"2/control_1", core::session::ControlState::stopped, std::nullopt, "t", true}},
      {Entry::Control{"control_1", core::session::ControlState::needs_user, std::nullopt, "t", true},
       Entry::Control{"2/control_1", core::session::ControlState::needs_user, std::nullopt, "t", true}},
      {Entry::User{"u_1", "hi", {}}, Entry::User{"2/u_1", "hi", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::session::settle_entry(c.in, 2), c.out) << c.in.id();
}

// ---- what leaves the app ----

TEST(SessionOutgoingTest, TextsAreFilteredThenCut) {
  CoreFixture f;
  // The start is 23 characters long, so the whole text has 5000 and must be cut even after the
  // name is replaced.
  const std::string long_text = "printer Office_Laser_7 " + std::string(4977, 'a');
  const std::string sent = core::session::redact_outgoing(*f.core, long_text, 4000);
  // Cutting again changes nothing, so the result is already within the limit.
  EXPECT_EQ(protocol::cut_chars(sent, 4000), sent);
  EXPECT_EQ(sent.find("Office_Laser_7"), std::string::npos) << "the private name never leaves";
  // Filling the limit exactly shows that the cut works on the filtered text.
  EXPECT_EQ(sent.size(), 4000u);
  // A token straddling the cut is cut too.
  const std::string straddle = std::string(3995, 'b') + " Office_Laser_7";
  // The name starts at offset 3996, so four characters of its replacement fit before the limit of
  // 4000.
  const std::string cut = core::session::redact_outgoing(*f.core, straddle, 4000);
  EXPECT_EQ(cut.size(), 4000u);
  EXPECT_EQ(cut.find("Office"), std::string::npos);
}

TEST(SessionOutgoingTest, AttachmentsFromArguments) {
  struct Case {
    std::string args;
    std::optional<std::size_t> count;  // none: the command fails
  };
  // A missing, null or empty list means no attachments. An attachment may be an object, where
  // unknown keys are ignored, or an array in the order kind, mime, data, text. One bad element
  // fails the whole command: a missing or unknown kind, an unknown mime type, or a repeated key.
  const std::vector<Case> cases = {
      {R"({})", 0},
      {R"({"attachments":null})", 0},
      {R"({"attachments":[]})", 0},
      {R"({"attachments":[{"kind":"screenshot","mime":"image/png","data_base64":"aGk=","extra":1},["error_text",null,null,"boom"]]})", 2},
      {R"({"attachments":{"kind":"screenshot"}})", std::nullopt},
      {R"({"attachments":[{"mime":"image/png"}]})", std::nullopt},
      {R"({"attachments":[{"kind":"video"}]})", std::nullopt},
      {R"({"attachments":[{"kind":"screenshot","mime":"image/gif"}]})", std::nullopt},
      {R"({"attachments":[{"kind":"screenshot","kind":"screenshot"}]})", std::nullopt},
      {R"({"attachments":"x"})", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::session::attachments_from_args(std::string_view(c.args));
    // Both sides must agree before the value is read; the error text is taken only when there is
    // no value.
    ASSERT_EQ(got.has_value(), c.count.has_value()) << c.args << (got ? "" : " " + got.error());
    if (got) EXPECT_EQ(got->size(), *c.count) << c.args;
  }
  // Index 3 is the case with two attachments, so a new case belongs after it.
  auto two = *core::session::attachments_from_args(std::string_view(cases[3].args));
  EXPECT_EQ(two[0], (protocol::Attachment{protocol::AttachmentKind::screenshot, protocol::AttachmentMime::image_png, "aGk=", std::nullopt}));
  EXPECT_EQ(two[1], (protocol::Attachment{protocol::AttachmentKind::error_text, std::nullopt, std::nullopt, "boom"}));
}

// Unlike the parser above, cleaning does not fail: it drops what can't be sent and keeps the rest
// in order.
TEST(SessionOutgoingTest, CleaningAttachments) {
  using protocol::Attachment;
  using protocol::AttachmentKind;
  const auto png = protocol::AttachmentMime::image_png;
  // The size counts base64 characters, not the bytes of the decoded picture.
  auto shot = [&](std::size_t bytes) { return Attachment{AttachmentKind::screenshot, png, std::string(bytes, 'A'), std::nullopt}; };
  // Carries a mime type and data on purpose: an error text must lose both, as the last check here
  // shows.
  auto text = [](std::string t) { return Attachment{AttachmentKind::error_text, protocol::AttachmentMime::image_jpeg, "AAAA", std::move(t)}; };

  tovelo_common::log::Capture capture;
  // The limit of four applies after unusable items are dropped. Of these six the empty screenshot
  // goes first and "five" is then one too many; counting before dropping would have lost "four" as
  // well.
  auto kept = core::session::clean_attachments(
      {text("one"), Attachment{AttachmentKind::screenshot, png, std::nullopt, std::nullopt}, shot(8), text("three"), text("four"), text("five")});
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].text, "one");
  EXPECT_EQ(kept[1].data_base64->size(), 8u);
  EXPECT_EQ(kept[3].text, "four");
  // Only the screenshot without data is warned about in these words; the item over the limit is
  // not.
  std::size_t warnings = 0;
  for (const auto& l : capture.lines())
    warnings += l.text == "dropping a screenshot that is missing data or too large" && l.level == spdlog::level::warn;
  EXPECT_EQ(warnings, 1u);

  // The limit is inclusive: 8,000,000 characters pass and one more does not.
  EXPECT_EQ(core::session::clean_attachments({shot(8'000'000)}).size(), 1u);
  EXPECT_TRUE(core::session::clean_attachments({shot(8'000'001)}).empty());
  EXPECT_TRUE(core::session::clean_attachments({shot(0)}).empty());
  EXPECT_TRUE(core::session::clean_attachments({Attachment{AttachmentKind::screenshot, std::nullopt, "AAAA", std::nullopt}}).empty());
  EXPECT_TRUE(core::session::clean_attachments({text("  \n \n  ")}).empty());
  // 9000 characters are cut to 8000 without trimming, so the leading space stays and 7999 x follow
  // it. Only a text that is blank throughout is dropped.
  auto long_one = core::session::clean_attachments({text(" " + std::string(8999, 'x'))});
  ASSERT_EQ(long_one.size(), 1u);
  EXPECT_EQ(long_one[0], (Attachment{AttachmentKind::error_text, std::nullopt, std::nullopt, " " + std::string(7999, 'x')}));
}

TEST(SessionOutgoingTest, DeviceSummary) {
  CoreFixture f;
  // The app version is cut to 32 characters.
  auto full = core::session::device_summary(*f.core, std::string(40, '9'));
  EXPECT_EQ(full.model, "MacBookPro18,1");
  EXPECT_EQ(full.os_version, "14.5");
  EXPECT_EQ(full.chip, "Apple M1 Pro");
  EXPECT_EQ(full.memory_gb, 16);
  EXPECT_EQ(full.app_version, std::string(32, '9'));
  EXPECT_EQ(full.catalog_version, "2026.1");
  EXPECT_FALSE(full.last_scan);

  // The unknown key "x" is ignored on reading, so it does not reach the summary.
  ASSERT_TRUE(core::settings::set_raw(f.core->db(), "last_scan", R"({"at":5,"result":{"attention":[]},"x":1})"));
  EXPECT_EQ(core::session::device_summary(*f.core, "0.4.4").last_scan, (json::Value{{"at", 5}, {"result", {{"attention", json::Value::array()}}}}));
  // The stored scan may also be an array, with the time first and the result second.
  ASSERT_TRUE(core::settings::set_raw(f.core->db(), "last_scan", R"([6,{"a":1}])"));
  EXPECT_EQ(core::scan::last_scan(f.core->db()), (core::scan::LastScan{6, {{"a", 1}}}));
  ASSERT_TRUE(core::settings::set_raw(f.core->db(), "last_scan", R"({"at":5,"result":[1]})"));
  EXPECT_FALSE(core::session::device_summary(*f.core, "0.4.4").last_scan) << "a result that is not an object is no scan";

  // A new database has no device facts. Model, system version and catalog version then fall back
  // to fixed words, while chip and memory are left empty. The directory is declared before the
  // core, so it outlives it.
  tovelo_testing::TempDir tmp;
  auto bare = core::Core::open(tmp / "tovelo.sqlite");
  ASSERT_TRUE(bare);
  auto d = core::session::device_summary(**bare, "0.4.4");
  EXPECT_EQ(d.model, "Mac");
  EXPECT_EQ(d.os_version, "unknown");
  EXPECT_EQ(d.catalog_version, "none");
  EXPECT_FALSE(d.chip);
  EXPECT_FALSE(d.memory_gb);
  EXPECT_EQ(d.platform, protocol::DevicePlatform::macos);
}

TEST(SessionOutgoingTest, EarlierTurnsAndFunctionResults) {
  CoreFixture f;
  core::session::CallEntry call;
  call.id = "c1";
  // Only the first and the last entry become turns: the blank answer is dropped, and calls, stops
  // and controls are not conversation text.
  const std::vector<Entry> entries = {
      Entry::User{"1/u_1", "  my Office_Laser_7 jams ", {}},
      Entry::Assistant{"1/m1", "   ", true},
      Entry(call),
      Entry::Stop{"1/stop_1", core::session::StopState::stopped, "Stopped.", true, {}},
      Entry::Control{"1/control_1", core::session::ControlState::done, std::nullopt, "Done.", true},
      Entry::Assistant{"1/m2", "\n" + std::string(3000, 'z'), true},
  };
  auto turns = core::session::earlier_turns(entries, *f.core);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].role, protocol::TurnRole::user);
  EXPECT_TRUE(turns[0].text.starts_with("my ")) << turns[0].text;
  EXPECT_EQ(turns[0].text.find("Office_Laser_7"), std::string::npos);
  // Trimmed before the cut to 2000; the other way round the line break would use up one place and
  // leave 1999.
  EXPECT_EQ(turns[1].text, std::string(2000, 'z'));

  using O = tovelo_common::runtime::FunctionOutcome;
  struct Case {
    O outcome;
    std::string frame;
  };
  // A null result goes out as an empty object. An error message is cut to 1000 characters. Only ok
  // carries a duration, and denied and timeout carry nothing but the status.
  const std::vector<Case> cases = {
      {O{O::Ok{json::Value::object(), 9}}, R"({"type":"function_result","problem_id":"p","call_id":"c","status":"ok","result":{},"duration_ms":9})"},
      {O{O::Ok{json::Value(nullptr), 1}}, R"({"type":"function_result","problem_id":"p","call_id":"c","status":"ok","result":{},"duration_ms":1})"},
      {O::error("boom", std::string(1200, 'm')),
       R"({"type":"function_result","problem_id":"p","call_id":"c","status":"error","error":{"code":"boom","message":")" + std::string(1000, 'm') + R"("}})"},
      {O{O::Denied{}}, R"({"type":"function_result","problem_id":"p","call_id":"c","status":"denied"})"},
      {O{O::Timeout{}}, R"({"type":"function_result","problem_id":"p","call_id":"c","status":"timeout"})"},
  };
  // Compares the serialized text, so the order of the fields and the absence of unused ones are
  // checked too.
  for (const auto& c : cases) EXPECT_EQ(core::session::function_result("p", "c", c.outcome).serialize(), c.frame);

  // Only a string counts as a reason; a number or missing parameters give none.
  EXPECT_EQ(core::session::reason_text(json::Value{{"reason", "repairing"}}), "repairing");
  EXPECT_FALSE(core::session::reason_text(json::Value{{"reason", 3}}));
  EXPECT_FALSE(core::session::reason_text(std::nullopt));
}

TEST(SessionOutgoingTest, ControlReplies) {
  using core::control::Failure;
  using core::control::Picture;
  using core::control::Success;
  struct Case {
    core::control::ReplyResult result;
    std::optional<std::uint64_t> ms;
    std::string frame;
  };
  const std::string head = R"({"type":"control_reply","problem_id":"p","request_id":"r",)";
  // Reply texts and error texts are cut to 500 characters, and the duration is left out when there
  // is none. A picture over 8,000,000 characters turns a success into a failed reply that still
  // keeps its duration.
  const std::vector<Case> cases = {
      {Success{std::string(600, 't')}, 12, head + R"("ok":true,"text":")" + std::string(500, 't') + R"(","duration_ms":12})"},
      {Success{Picture{"iVBO", 3, 2}}, std::nullopt, head + R"("ok":true,"image":{"png":"iVBO","width":3,"height":2}})"},
      {Success{Picture{std::string(8'000'001, 'A'), 3, 2}}, 1,
       head + R"("ok":false,"kind":"failed","error":"The screenshot is too big to send.","duration_ms":1})"},
      {Failure{protocol::ControlReplyKind::refused, std::string(501, 'e')}, std::nullopt,
       head + R"("ok":false,"kind":"refused","error":")" + std::string(500, 'e') + R"("})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::control::reply("p", "r", c.result, c.ms).serialize(), c.frame);
  // A picture of exactly the limit still goes out. Finding the flag right after the shared head is
  // enough, without building the whole expected frame.
  EXPECT_EQ(core::control::reply("p", "r", Success{Picture{std::string(8'000'000, 'A'), 1, 1}}, std::nullopt).serialize().find("\"ok\":true"),
            head.size());
}

}  // namespace
}  // namespace session_test
