// The session state machine: problems and service messages, function calls, stop, end and
// control requests, each a table of scripted inputs with the effects they must give.

#include <gtest/gtest.h>

#include "session_support.hpp"

namespace session_test {
namespace {

// The id the first problem of a script gets, written out because `$P` can name only one problem at
// a time. When "start:second" replaces an open problem, `$P` in the expected effects already means
// the new one, so the row that expects `end_problem` for the old problem needs this literal.
const std::string P1 = "00000000-0000-4000-8000-000000000001";

// Appends the steps of `b` after those of `a`, so set-up comes first and the steps under test
// second. The order matters because the steps of a case drive one state in sequence. The rows
// mostly pass `confirmed_problem()` as `a`. That prefix uses up seq 1, which is why their own
// frames start at 2, and why a stop pressed right after it reports `seen_seq` 1.
std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds one service message as JSON text. `rest` holds ready-made JSON members without braces or
// a leading comma, and nothing is escaped, so arguments must already be valid inside JSON. For
// example, `frame("call_proceed", 3, R"("call_id":"c1")")` gives
// `{"type":"call_proceed","problem_id":"$P","seq":3,"call_id":"c1"}`, with `$P` left in place for
// the real problem id.
std::string frame(std::string_view type, std::int64_t seq, std::string_view rest = "") {
  std::string f = R"({"type":")" + std::string(type) + R"(","problem_id":"$P","seq":)" + std::to_string(seq);
  // The comma is added only when there is something to follow it. An unconditional one would leave
  // a trailing comma before the closing brace, which is not valid JSON.
  if (!rest.empty()) f += "," + std::string(rest);
  return f + "}";
}
// One piece of assistant text. Frames with the same `id` belong to one message: "Let me " at seq 2
// and "look." at seq 3 with `done` true make the single entry "Let me look.". The id is matched
// among assistant entries, so a message called "u_1" gets its own entry and does not grow the
// user's entry of that name.
std::string text_frame(std::int64_t seq, std::string_view id, std::string_view delta, bool done) {
  return frame("assistant_text", seq,
               R"("message_id":")" + std::string(id) + R"(","delta":")" + std::string(delta) + R"(","done":)" +
                   (done ? "true" : "false"));
}
// Asks the app to run `function`. `params` is a JSON object given as text. The message says that
// no approval is required, yet `net.fix` still ends up waiting for the user when no permission is
// set, so the rows also show that this flag does not get a call past the app's own settings.
std::string call_frame(std::int64_t seq, std::string_view id, std::string_view function,
                       std::string_view params = "{}") {
  return frame("function_call", seq,
               R"("call_id":")" + std::string(id) + R"(","function":")" + std::string(function) + R"(","params":)" +
                   std::string(params) + R"(,"approval":{"required":false})");
}

// ---- problems and service messages ----

TEST(SessionStateTest, ProblemsAndServiceMessages) {
  // Each step pairs an input with the effects it must give, in order. "[]" means no effect at all,
  // while "*" marks a step whose effects the row does not spell out. Expected objects name just
  // the fields that matter to the row, so `{"screen":{"kind":"problem"}}` says nothing about the
  // status. Inputs that start with a brace are service messages; the rest, such as "start:",
  // "type:", "conn:" and "sent", stand for the user, the connection and the transport.
  const std::vector<Case> cases = {
      {"a start opens a conversation and a problem and sends the trimmed, filtered text with the device",
       {{hello_ok, "*"},
        {"start:  my printer Office_Laser_7 is broken \n",
         R"([{"screen":{"kind":"conversation","conversation":{"earlier":[],"problems":0,"started_at":1766000000000}}},
             {"screen":{"kind":"problem","problem":{"problem_id":"$P","status":"diagnosing","ended":false,"local":null}}},
             {"screen":{"kind":"entry","problem_id":"$P","entry":{"kind":"user","id":"u_1","text":"my printer Office_Laser_7 is broken","attachments":null}}},
             {"send":{"type":"start_problem","problem_id":"$P","source":"bar","earlier":null,
                      "device":{"platform":"macos","os_version":"14.5","model":"MacBookPro18,1","chip":"Apple M1 Pro","memory_gb":16,"app_version":"0.4.4","catalog_version":"2026.1","last_scan":null}}}])"}}},
      {"a duplicate or older seq is dropped without effects",
       join(confirmed_problem(), {{frame("problem_started", 1), "[]"},
                                  {text_frame(3, "m1", "a", false), "*"},
                                  {text_frame(2, "m1", "b", false), "[]"},
                                  {text_frame(3, "m1", "c", false), "[]"}})},
      {"messages typed before the start is confirmed wait and go out in order after the first accepted seq",
       {{hello_ok, "*"},
        {"start:first", "*"},
        {"type:second", R"([{"screen":{"kind":"entry","entry":{"kind":"user","id":"u_2","text":"second"}}}])"},
        {"event:steps_done", "[]"},
        {frame("problem_started", 0), "[]"},
        {frame("problem_started", 1),
         R"([{"screen":{"kind":"problem"}},
             {"send":{"type":"user_message","problem_id":"$P","text":"second"}},
             {"send":{"type":"user_event","problem_id":"$P","event":"steps_done"}}])"},
        {"type:third", R"([{"screen":{"kind":"entry"}},{"send":{"type":"user_message","text":"third"}}])"}}},
      {"a message for another problem is dropped",
       join(confirmed_problem(), {{R"({"type":"assistant_text","problem_id":"other","seq":9,"message_id":"m","delta":"x","done":true})", "[]"}})},
      {"starting while a problem is open ends it first",
       join(confirmed_problem(),
            {{"start:second",
              R"([{"send":{"type":"end_problem","problem_id":")" + P1 + R"(","reason":"new_problem"}},
                  {"screen":{"kind":"problem","problem":{"problem_id":")" + P1 + R"(","status":"ended","ended":true}}},
                  {"screen":{"kind":"conversation"}},
                  {"screen":{"kind":"problem","problem":{"problem_id":"$P"}}},
                  {"screen":{"kind":"entry","entry":{"id":"u_1","text":"second"}}},
                  {"send":{"type":"start_problem","problem_id":"$P"}}])"}})},
      {"assistant text makes an entry and later deltas grow it",
       join(confirmed_problem(),
            {{text_frame(2, "m1", "Let me ", false),
              R"([{"screen":{"kind":"entry","entry":{"kind":"assistant","id":"m1","text":"Let me ","done":false}}}])"},
             {text_frame(3, "m1", "look.", true),
              R"([{"screen":{"kind":"entry","entry":{"kind":"assistant","id":"m1","text":"Let me look.","done":true}}}])"},
             {text_frame(4, "u_1", "x", true),
              R"([{"screen":{"kind":"entry","entry":{"kind":"assistant","id":"u_1","text":"x"}}}])"}})},
      {"a problem update without a title keeps it; a final state ends the problem and the gate closes",
       join(confirmed_problem(),
            {{frame("problem_update", 2, R"("status":"fixing","title":"Printer","summary":"looking")"),
              R"([{"screen":{"kind":"problem","problem":{"status":"fixing","title":"Printer","summary":"looking","ended":false}}}])"},
             {frame("problem_update", 3, R"("status":"fixed")"),
              R"([{"screen":{"kind":"problem","problem":{"status":"fixed","title":"Printer","summary":"looking","ended":true}}}])"},
             {text_frame(4, "m9", "late", true), "[]"},
             {"type:thanks", "[]"}})},
      {"hello_ok names the pending problem: the start is not sent again",
       {{hello_ok, "*"},
        {"start:x", "*"},
        {"sent", "[]"},
        {R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"a@b"},"resumed_problem_id":"$P","features":["stop_turn"]})",
         R"([{"screen":{"kind":"session","session":{"email":"a@b","server_version":"s1","can_stop":true}}}])"}}},
      {"hello_ok without a resumed problem sends a written start again, once",
       {{hello_ok, "*"},
        {"start:x", "*"},
        {"sent", "[]"},
        {"conn:offline", "*"},
        {hello_ok,
         R"([{"screen":{"kind":"connection","connection":{"state":"online"}}},{"screen":{"kind":"session"}},
             {"send":{"type":"start_problem","problem_id":"$P","text":"x"}}])"},
        {hello_ok, R"([{"screen":{"kind":"session"}}])"}}},
      {"hello_ok without a resumed problem does not send a start that was never written",
       {{hello_ok, "*"}, {"start:x", "*"}, {"conn:offline", "*"}, {hello_ok, R"([{"screen":{"kind":"connection"}},{"screen":{"kind":"session"}}])"}}},
      {"hello_ok with another catalog version asks for the catalog check",
       {{R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"a@b"},"catalog_version":"2026.2"})",
         R"([{"screen":{"kind":"connection"}},{"screen":{"kind":"session","session":{"can_stop":false}}},{"check_catalog":"2026.2"}])"}}},
      {"a non-fatal unauthorized only shows the error; a fatal one refreshes the token",
       {{R"({"type":"error","code":"unauthorized","message":"nope","fatal":false})",
         R"([{"screen":{"kind":"error","code":"unauthorized","message":"nope","problem_id":null,"fatal":false}}])"},
        {R"({"type":"error","code":"unauthorized","message":"nope","fatal":true})",
         R"([{"screen":{"kind":"error","fatal":true}},{"refresh_token":true}])"}}},
      {"bad_message for another problem only shows the error; for the pending start it abandons the problem",
       {{hello_ok, "*"},
        {"start:x", "*"},
        {R"({"type":"error","code":"bad_message","message":"m","problem_id":"other","fatal":false})",
         R"([{"screen":{"kind":"error","problem_id":"other"}}])"},
        {R"({"type":"error","code":"bad_message","message":"m","problem_id":"$P","fatal":false})",
         R"([{"screen":{"kind":"error"}},
             {"screen":{"kind":"problem","problem":{"status":"ended","ended":true,"summary":"The connection was lost for too long. Please describe the problem again."}}}])"},
        {"sent", "[]"},
        {"end:user_closed", "[]"}}},
      {"problem_not_found while the start is on its way is only logged; later it abandons the problem",
       {{hello_ok, "*"},
        {"start:x", "*"},
        {R"({"type":"error","code":"problem_not_found","message":"m","problem_id":"$P","fatal":false})", "[]"},
        {"sent", "[]"},
        {frame("problem_started", 1), "*"},
        {R"({"type":"error","code":"problem_not_found","message":"m","problem_id":"$P","fatal":false})",
         R"([{"screen":{"kind":"error"}},{"screen":{"kind":"problem","problem":{"ended":true}}}])"}}},
      {"app_too_old blocks the connection and stops connecting",
       {{hello_ok, "*"},
        {R"({"type":"error","code":"app_too_old","message":"Update Tovelo.","fatal":true})",
         R"([{"screen":{"kind":"error"}},
             {"screen":{"kind":"connection","connection":{"state":"blocked","code":"app_too_old","message":"Update Tovelo."}}},
             {"stop_connecting":true}])"}}},
      {"the same connection state twice gives one event",
       {{"conn:connecting", R"([{"screen":{"kind":"connection","connection":{"state":"connecting"}}}])"},
        {"conn:connecting", "[]"}}},
  };
  // Every row relies on starting from a fresh state, since names such as `u_1` and seq 1 come back
  // from row to row. Two rules above are easy to break. A seq must be higher than the last
  // accepted one, so after 3 both 2 and a second 3 are dropped. Input typed before confirmation is
  // held in order: `problem_started` with seq 0 releases nothing, and with seq 1 it releases
  // "second" and then `steps_done`. Once a problem has ended, further text and typing for it have
  // no effect.
  for (const auto& c : cases) run_case(c);
}

// Follows one problem through its life and builds a hello at each stage. The resume part must be
// empty before the start has been written, present from then on, and empty again after the end.
// Resuming a start that never went out would name a problem the service has not heard of. The last
// part checks that long fields are cut to fit.
TEST(SessionStateTest, HelloResumesOnlyAProblemWhoseStartLeftTheApp) {
  Driver d;
  d.run(hello_ok);
  // Builds a new hello from the current state on every call, so the same check can be repeated
  // after each step. `std::get` throws if the message holds another alternative, which fails the
  // test. The locale has 14 characters, which is under the 16 checked further down, so it must
  // come through whole.
  auto resume_of = [&] {
    auto h = std::get<protocol::AppMessage::Hello>(d.state.hello("tok", "dev", "0.4.4", "14.5", "2026.1", "en-GB-oxendict").value);
    EXPECT_EQ(h.locale, "en-GB-oxendict");
    return h.resume;
  };
  EXPECT_FALSE(resume_of());
  // Opens the problem without confirming that its start was written, the stage at which an id
  // exists but must not be offered for resuming.
  d.run("start:x");
  EXPECT_FALSE(resume_of()) << "a start that never left the app is not resumed";
  // Reports that the start has been written to the connection. The same input decides whether a
  // later `hello_ok` that resumes nothing makes the app send the start again.
  d.run("sent");
  // Stops the test if there is nothing to resume, since the lines below read through the result
  // without checking it again.
  ASSERT_TRUE(resume_of());
  d.run(frame("problem_started", 1));
  // Jumps from seq 1 to 5. Gaps are accepted, because a message only has to be newer than the last
  // one, and `last_seq` must then report 5 and not a count of messages received.
  d.run(text_frame(5, "m", "x", false));
  EXPECT_EQ(resume_of()->last_seq, 5);
  EXPECT_EQ(resume_of()->problem_id, d.problem_id());
  // Ending the problem must clear the resume data even though the start was written and confirmed,
  // or a reconnect would reopen a problem the user has closed.
  d.run("end:user_closed");
  EXPECT_FALSE(resume_of());
  // Passes an app version of 40 characters and a locale of 20. They must come out as 32 and 16, so
  // overlong values are shortened and the hello is still built.
  auto h = std::get<protocol::AppMessage::Hello>(
      d.state.hello("t", "d", std::string(40, 'v'), "14", "c", std::string(20, 'l')).value);
  EXPECT_EQ(h.app_version.size(), 32u);
  EXPECT_EQ(h.locale->size(), 16u);
  EXPECT_EQ(h.platform, protocol::DevicePlatform::macos);
}

// Checks that drawing ids gives either the full set or an error, never a partly filled result.
// `draw` is handed the id source and no session state, so a failure is known before there is
// anything to undo.
TEST(SessionStateTest, AFailingRandomSourceFailsTheCommandAndLeavesTheStateAlone) {
  tovelo_testing::CountingIds ids;
  ids.fail_after = 1;  // the problem id draws, the conversation id fails
  // The first id succeeds and the second fails, which is the case where a half-finished draw could
  // slip through.
  auto drawn = core::session::FreshIds::draw(ids);
  ASSERT_FALSE(drawn);
  // Compares the whole text, so the cause reported by the system has to be passed on along with
  // what the app was trying to do. Rewording either part breaks this check.
  EXPECT_EQ(drawn.error(), "could not retrieve random bytes for uuid: getentropy: Function not implemented");
  // Now the very first id fails, so both positions of the failure are covered.
  ids.fail_after = 0;
  EXPECT_FALSE(core::session::FreshIds::draw(ids));
  // Uses the real random source in place of the counting one, to check the shape of the ids it
  // makes. The value differs on each run, so only its length and version digit can be compared.
  auto system = core::session::SystemIds().uuid();
  ASSERT_TRUE(system);
  // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(system->size(), 36u);
  // With groups of 8, 4, 4, 4 and 12 digits, hyphens sit at indexes 8 and 13, so index 14 is the
  // first digit of the third group. That digit is the version, and 4 means a random UUID.
  EXPECT_EQ((*system)[14], '4');
}

// ---- function calls ----

TEST(SessionStateTest, FunctionCallsByPermission) {
  // The effect that hands a check to the runner. It is a bare object: the row that uses it puts a
  // comma before it and the closing bracket after it.
  const std::string run_check = R"({"run":{"problem_id":"$P","call_id":"c1","function":"net.check","params":{"x":1}}})";
  // The first rows cover who may run what. A check runs at once, even with its group set to never.
  // An action in an auto group is approved without asking and reported with `auto` true, but runs
  // only when `call_proceed` arrives. In a never group it is refused. With no setting it asks, and
  // so does an action without a group or with one the app does not know. High risk asks even under
  // auto. An unknown function is answered with an error straight away, so the service is not left
  // waiting.
  const std::vector<Case> cases = {
      {"a check runs at once, even when its group is set to never",
       join(confirmed_problem(),
            {{"perm:network:never", "[]"},
             {call_frame(2, "c1", "net.check", R"({"x":1})"),
              R"([{"screen":{"kind":"entry","entry":{"kind":"call","id":"c1","function":"net.check","title":"net.check title","function_kind":"check","risk":"none","needs_admin":false,"permission_group":"network","params":{"x":1},"phase":"running"}}},)" +
                  run_check + "]"},
             {"outcome:c1:{\"status\":\"ok\",\"result\":{\"up\":true},\"duration_ms\":12}",
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"ok","result":{"up":true},"duration_ms":12}}},
                  {"send":{"type":"function_result","call_id":"c1","status":"ok","result":{"up":true},"duration_ms":12}}])"},
             {"outcome:c1:{\"status\":\"ok\"}", "[]"}})},
      {"an action whose group is auto is approved and runs only after call_proceed",
       join(confirmed_problem(),
            {{"perm:network:auto", "[]"},
             {call_frame(2, "c1", "net.fix"),
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"approved"}}},
                  {"send":{"type":"call_approved","call_id":"c1","auto":true,"always_allow":null}}])"},
             {frame("call_proceed", 3, R"("call_id":"c1")"),
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"running"}}},{"run":{"call_id":"c1","function":"net.fix"}}])"},
             {frame("call_proceed", 4, R"("call_id":"c1")"), "[]"}})},
      {"a high-risk action asks even when its group is auto",
       join(confirmed_problem(), {{"perm:network:auto", "[]"},
                                  {call_frame(2, "c1", "net.big"),
                                   R"([{"screen":{"kind":"entry","entry":{"phase":"awaiting_approval","risk":"high"}}}])"}})},
      {"an action without a group, or with a group of another name, asks",
       join(confirmed_problem(), {{call_frame(2, "c1", "misc.fix"),
                                   R"([{"screen":{"kind":"entry","entry":{"phase":"awaiting_approval","permission_group":null}}}])"},
                                  {call_frame(3, "c2", "odd.fix"),
                                   R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"timeout"}}},
                                       {"screen":{"kind":"entry","entry":{"id":"c2","phase":"awaiting_approval","permission_group":"garden"}}}])"}})},
      {"an action the settings forbid is refused: the entry and the wire texts differ",
       join(confirmed_problem(),
            {{"perm:network:never", "[]"},
             {call_frame(2, "c1", "net.fix"),
              R"([{"screen":{"kind":"entry","entry":{"phase":"denied","error":{"code":"not_allowed_by_user","message":"Your settings don't allow this kind of change."}}}},
                  {"send":{"type":"function_result","call_id":"c1","status":"error","error":{"code":"not_allowed_by_user","message":"The user's settings do not allow this kind of change."}}}])"}})},
      {"a function the catalog does not know is answered at once",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "nope.fn"),
              R"([{"screen":{"kind":"entry","entry":{"function":"nope.fn","title":"nope.fn","summary":"","function_kind":"check","risk":"none","phase":"error","error":{"code":"unknown_function","message":"This version of the app does not know that function."}}}},
                  {"send":{"type":"function_result","status":"error","error":{"code":"unknown_function","message":"This version of the app does not know that function."}}}])"}})},
      {"approving with Always allow stores auto, reports it and still waits for call_proceed",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.fix"), "*"},
             {"decide:c1:always",
              R"([{"screen":{"kind":"entry","entry":{"phase":"approved"}}},{"send":{"type":"call_approved","call_id":"c1","auto":false,"always_allow":true}}])"},
             {"decide:c1:yes", "[]"},
             {call_frame(3, "c2", "net.fix"),
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"timeout","error":{"code":"no_answer","message":"No answer in time."}}}},
                  {"screen":{"kind":"entry","entry":{"id":"c2","phase":"approved"}}},{"send":{"type":"call_approved","auto":true}}])"}})},
      {"approving without Always allow sends always_allow false",
       join(confirmed_problem(), {{call_frame(2, "c1", "net.fix"), "*"},
                                  {"decide:c1:yes", R"([{"screen":{"kind":"entry"}},{"send":{"type":"call_approved","auto":false,"always_allow":false}}])"}})},
      {"a declined call is denied, and call_proceed for it does nothing",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.fix"), "*"},
             {"decide:c1:no",
              R"([{"screen":{"kind":"entry","entry":{"phase":"denied","error":{"code":"declined","message":"You chose not to do this."}}}},
                  {"send":{"type":"function_result","call_id":"c1","status":"denied","error":null,"result":null}}])"},
             {frame("call_proceed", 3, R"("call_id":"c1")"), "[]"}})},
      {"a blocked running call drops its later outcome",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.check"), "*"},
             {frame("call_blocked", 3, R"("call_id":"c1","reason":"not_allowed")"),
              R"([{"screen":{"kind":"entry","entry":{"phase":"blocked","blocked_reason":"not_allowed"}}}])"},
             {"outcome:c1:{\"status\":\"ok\"}", "[]"},
             {frame("call_blocked", 4, R"("call_id":"zz","reason":"server_error")"), "[]"}})},
      {"new assistant text closes a waiting call as timeout and sends nothing for it",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.fix"), "*"},
             {text_frame(3, "m1", "hm", false),
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"timeout","error":{"code":"no_answer"}}}},{"screen":{"kind":"entry","entry":{"id":"m1"}}}])"},
             {"decide:c1:yes", "[]"}})},
      {"a ui call waits for the screens' answer; answering anything else does nothing",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "ui.steps", R"({"steps":["a"]})"), R"([{"screen":{"kind":"entry","entry":{"phase":"awaiting_answer"}}}])"},
             {"answer:c9:{\"done\":true}", "[]"},
             {"answer:c1:{\"done\":true}",
              R"([{"screen":{"kind":"entry","entry":{"phase":"ok","result":{"done":true}}}},
                  {"send":{"type":"function_result","status":"ok","result":{"done":true},"duration_ms":0}}])"},
             {"answer:c1:{\"done\":false}", "[]"}})},
      {"outcomes: error keeps code and message on the entry and cuts them on the wire; denied and timeout",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.check"), "*"},
             {"outcome:c1:{\"status\":\"error\",\"code\":\"" + std::string(70, 'e') + "\",\"message\":\"bad\"}",
              R"([{"screen":{"kind":"entry","entry":{"phase":"error","error":{"code":")" + std::string(70, 'e') +
                  R"(","message":"bad"}}}},{"send":{"status":"error","error":{"code":")" + std::string(64, 'e') +
                  R"(","message":"bad"},"duration_ms":null}}])"},
             {call_frame(3, "c2", "net.check"), "*"},
             {"outcome:c2:{\"status\":\"denied\"}", R"([{"screen":{"kind":"entry","entry":{"phase":"denied"}}},{"send":{"status":"denied"}}])"},
             {call_frame(4, "c3", "net.check"), "*"},
             {"outcome:c3:{\"status\":\"timeout\"}", R"([{"screen":{"kind":"entry","entry":{"phase":"timeout"}}},{"send":{"status":"timeout"}}])"}})},
      {"an ok action outcome keeps its undo id and the catalog's undo section",
       join(confirmed_problem(),
            {{"perm:printer:auto", "[]"},
             {call_frame(2, "c1", "print.fix"), R"([{"screen":{"kind":"entry","entry":{"undo":{"strategy":"inverse","note":"Puts the queue back."}}}},{"send":{}}])"},
             {frame("call_proceed", 3, R"("call_id":"c1")"), "*"},
             {"outcome:c1:{\"status\":\"ok\",\"result\":{}}:42",
              R"([{"screen":{"kind":"entry","entry":{"phase":"ok","undo_id":42,"result":{}}}},{"send":{"result":{},"duration_ms":0}}])"}})},
      {"user events: sent for the open problem, held while the start is pending",
       join(confirmed_problem(), {{"event:undo:c1", R"([{"send":{"type":"user_event","event":"undo","call_id":"c1"}}])"},
                                  {"end:user_closed", "*"},
                                  {"event:undo:c1", "[]"}})},
  };
  // The other rows check that a call is settled once. A second outcome, proceed, decision or
  // answer gives "[]". New assistant text or a new call closes one still waiting as timeout, with
  // nothing sent. "Always" is stored: `c1` is approved by hand, then `c2` in the same group goes
  // out with `auto` true. Entry and wire may differ: an error code of 70 characters stays whole on
  // the entry and is cut to 64 in the message. An ok outcome without a duration is sent as 0, an
  // error without one as null.
  for (const auto& c : cases) run_case(c);
}

// Checks that an event about a call from a finished problem is not sent under the problem that is
// open now. The first problem makes call `c1` and ends, then "continue:" opens a second one. An
// event for the old call must stay silent while an ordinary one still goes out.
TEST(SessionStateTest, UserEventsAboutCallsOfAnEarlierProblemAreNotSent) {
  Driver d;
  // Replays only the inputs; the effects of this set-up are not compared here.
  for (const auto& s : confirmed_problem()) d.run(s.input);
  d.run(call_frame(2, "c1", "net.check"));
  d.run("end:user_closed");
  d.run("continue:and now the scanner");
  // The second problem has to be written and confirmed before the events are tried. While its
  // start is pending, events are held, so the empty result below would prove nothing about old
  // calls.
  d.run("sent");
  // Seq counts start again for the new problem. The first one had reached 2, yet this 1 must be
  // accepted, or the event for `c7` would still be held and give no effect.
  d.run(frame("problem_started", 1));
  // The "1/" in front of the id marks a call of an earlier problem, and such an event is dropped.
  EXPECT_TRUE(d.run("event:undo:1/c1").empty());
  // The counterpart that shows events do go out at this point. No call `c7` was ever made, so an
  // id without the prefix is passed on without being looked up.
  EXPECT_EQ(d.run("event:undo:c7").size(), 1u);
}

// ---- stop, end and control ----

TEST(SessionStateTest, StopAndEnd) {
  // The text of a finished stop entry, and the opening of it when change lines follow. It is
  // pasted into JSON as it stands, so it must not contain double quotes or backslashes. The `\n`
  // that follows it in the rows sits in a raw string, so the JSON parser turns it into a line
  // break.
  const std::string stopped_text = "Stopped. Type below to carry on, or start a new problem.";
  // Stop closes what can be closed and sends `stop_turn` with the last accepted seq. In the first
  // row that is 2: text at seq 3 is ignored, `turn_stopped` naming 3 does not match, the one
  // naming 2 clears `stopping`, and text at seq 6 is shown again. A running action is not cut off.
  // Its stop entry says "stopping" until the outcome arrives, even if `turn_stopped` comes first.
  // Pressing Stop does nothing offline, while a call waits for the user, or when a stop is already
  // pending.
  const std::vector<Case> cases = {
      {"stop while only checks ran stops at once; turn_stopped then finishes it",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.check"), "*"},
             {"stop",
              R"([{"screen":{"kind":"entry","entry":{"id":"c1","phase":"stopped","error":null}}},
                  {"screen":{"kind":"entry","entry":{"kind":"stop","id":"stop_1","state":"stopped","text":")" + stopped_text + R"(","done":true,"changes":null}}},
                  {"screen":{"kind":"problem","problem":{"status":"waiting_for_user","stopping":true}}},
                  {"send":{"type":"stop_turn","problem_id":"$P","seen_seq":2}}])"},
             {"stop", "[]"},
             {text_frame(3, "m1", "ignored", false), "[]"},
             {frame("turn_stopped", 4, R"("seen_seq":3)"), "[]"},
             {frame("turn_stopped", 5, R"("seen_seq":2)"), R"([{"screen":{"kind":"problem","problem":{"stopping":null}}}])"},
             {text_frame(6, "m1", "back", true), R"([{"screen":{"kind":"entry"}}])"}})},
      {"stop is ignored while a call waits for the user",
       join(confirmed_problem(), {{call_frame(2, "c1", "net.fix"), "*"}, {"stop", "[]"}})},
      {"stop is ignored offline",
       join(confirmed_problem(), {{"conn:offline", "*"}, {"stop", "[]"}})},
      {"an approved action is stopped with an error; a running disk repair keeps running",
       join(confirmed_problem(),
            {{"perm:system:auto", "[]"},
             {"perm:network:auto", "[]"},
             {call_frame(2, "r1", "system.disk_repair", R"({"disk":"disk2"})"), "*"},
             {frame("call_proceed", 3, R"("call_id":"r1")"), "*"},
             {call_frame(4, "c2", "net.fix"), "*"},
             {"stop",
              R"([{"screen":{"kind":"entry","entry":{"id":"c2","phase":"stopped","error":{"code":"stopped","message":"You pressed Stop."}}}},
                  {"screen":{"kind":"entry","entry":{"kind":"stop","state":"stopping","text":"Stopping after this step… Keep the drive plugged in."}}},
                  {"screen":{"kind":"problem"}},{"send":{"type":"stop_turn","seen_seq":4}}])"},
             {frame("turn_stopped", 5, R"("seen_seq":4)"), "[]"},
             {"outcome:r1:{\"status\":\"ok\",\"result\":{\"disk\":\"disk2\"}}",
              R"([{"screen":{"kind":"entry","entry":{"id":"r1","phase":"ok"}}},{"send":{"type":"function_result"}},
                  {"screen":{"kind":"entry","entry":{"kind":"stop","id":"stop_1","state":"stopped",
                     "text":")" + stopped_text + R"(\n“system.disk_repair title” finished before Tovelo stopped.",
                     "changes":[{"call_id":"r1","title":"system.disk_repair title","text":"“system.disk_repair title” finished before Tovelo stopped."}]}}},
                  {"screen":{"kind":"problem","problem":{"stopping":null}}}])"}})},
      {"two actions of this turn give two change lines in order; an earlier turn's action gives none",
       join(confirmed_problem(),
            {{"perm:network:auto", "[]"},
             {"perm:printer:auto", "[]"},
             {call_frame(2, "old", "net.fix"), "*"},
             {frame("call_proceed", 3, R"("call_id":"old")"), "*"},
             {"outcome:old:{\"status\":\"ok\"}", "*"},
             {frame("problem_update", 4, R"("status":"waiting_for_user")"), "*"},
             {"type:go on", "*"},
             {call_frame(5, "a1", "net.fix"), "*"},
             {frame("call_proceed", 6, R"("call_id":"a1")"), "*"},
             {"outcome:a1:{\"status\":\"ok\"}", "*"},
             {call_frame(7, "a2", "print.fix"), "*"},
             {frame("call_proceed", 8, R"("call_id":"a2")"), "*"},
             {"outcome:a2:{\"status\":\"ok\",\"result\":{\"result\":\"still_running\"}}:9", "*"},
             {"stop",
              R"([{"screen":{"kind":"entry","entry":{"kind":"stop","state":"stopped",
                  "text":")" + stopped_text + R"(\n“net.fix title” finished before Tovelo stopped.\n“print.fix title” is still running.",
                  "changes":[{"call_id":"a1","undo_id":null},{"call_id":"a2","undo_id":9,"text":"“print.fix title” is still running."}]}}},
                  {"screen":{"kind":"problem"}},{"send":{}}])"}})},
      {"a disk repair reported still running counts as finished when a later verify of the same disk is ok",
       join(confirmed_problem(),
            {{"perm:system:auto", "[]"},
             {call_frame(2, "r1", "system.disk_repair", R"({"disk":"disk2"})"), "*"},
             {frame("call_proceed", 3, R"("call_id":"r1")"), "*"},
             {"outcome:r1:{\"status\":\"ok\",\"result\":{\"result\":\"still_running\",\"disk\":\"disk2\"}}", "*"},
             {call_frame(4, "v1", "system.disk_verify"), "*"},
             {"outcome:v1:{\"status\":\"ok\",\"result\":{\"result\":\"still_running\",\"reason\":\"repairing\",\"disk\":\"disk2\"}}", "*"},
             {call_frame(5, "v2", "system.disk_verify"), "*"},
             {"outcome:v2:{\"status\":\"ok\",\"result\":{\"disk\":\"disk3\"}}", "*"},
             {"stop",
              R"([{"screen":{"kind":"entry","entry":{"kind":"stop","changes":[{"text":"“system.disk_repair title” is still running. Keep the drive plugged in until Tovelo says it's done. Type below to ask how it's going."}]}}},{"screen":{}},{"send":{}}])"},
             {frame("turn_stopped", 6, R"("seen_seq":5)"), "*"},
             {call_frame(7, "v3", "system.disk_verify"), "*"},
             {"outcome:v3:{\"status\":\"ok\",\"result\":{\"disk\":\"disk2\"}}", "*"},
             {"type:again", "*"},
             {frame("problem_update", 8, R"("status":"waiting_for_user")"), "*"}})},
      {"turn_stopped before the running action ends keeps the problem stopping until its outcome",
       join(confirmed_problem(),
            {{"perm:network:auto", "[]"},
             {call_frame(2, "a1", "net.fix"), "*"},
             {frame("call_proceed", 3, R"("call_id":"a1")"), "*"},
             {"stop", R"([{"screen":{"kind":"entry","entry":{"state":"stopping","text":"Stopping after this step…"}}},{"screen":{}},{"send":{}}])"},
             {frame("turn_stopped", 4, R"("seen_seq":3)"), "[]"},
             {"outcome:a1:{\"status\":\"error\",\"code\":\"x\",\"message\":\"y\"}",
              R"([{"screen":{"kind":"entry","entry":{"id":"a1"}}},{"send":{}},
                  {"screen":{"kind":"entry","entry":{"kind":"stop","state":"stopped","text":")" + stopped_text + R"(","changes":null}}},
                  {"screen":{"kind":"problem","problem":{"stopping":null}}}])"}})},
      {"a final problem update during a pending stop supersedes the stop entry",
       join(confirmed_problem(),
            {{"perm:network:auto", "[]"},
             {call_frame(2, "a1", "net.fix"), "*"},
             {frame("call_proceed", 3, R"("call_id":"a1")"), "*"},
             {"stop", "*"},
             {frame("problem_update", 4, R"("status":"verifying")"), "[]"},
             {frame("problem_update", 5, R"("status":"not_fixed","summary":"Stopped.")"),
              R"([{"screen":{"kind":"entry","entry":{"kind":"stop","state":"superseded","text":""}}},
                  {"screen":{"kind":"problem","problem":{"status":"not_fixed","ended":true,"stopping":null}}}])"}})},
      {"a user message during a pending stop sends stop_turn again first",
       join(confirmed_problem(), {{"stop", "*"},
                                  {"type:hello?", R"([{"screen":{"kind":"entry"}},{"send":{"type":"stop_turn","seen_seq":1}},{"send":{"type":"user_message"}}])"}})},
      {"hello_ok resuming the problem re-sends the stop; without Stop support the stop is given up",
       join(confirmed_problem(),
            {{"stop", "*"},
             {R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"a@b"},"resumed_problem_id":"$P","features":["stop_turn"]})",
              R"([{"screen":{"kind":"session"}},{"send":{"type":"stop_turn","seen_seq":1}}])"},
             {R"({"type":"hello_ok","protocol":1,"server_version":"s2","user":{"email":"a@b"},"resumed_problem_id":"$P"})",
              R"([{"screen":{"kind":"session"}},{"screen":{"kind":"entry","entry":{"kind":"stop","state":"superseded"}}},{"screen":{"kind":"problem","problem":{"stopping":null}}}])"}})},
      {"ending a problem whose start never left the app sends nothing",
       {{hello_ok, "*"}, {"start:x", "*"}, {"end:user_closed", R"([{"screen":{"kind":"problem","problem":{"ended":true,"status":"ended"}}}])"}, {"end:user_closed", "[]"}}},
      {"ending a running call's problem: the end goes out and the late outcome still answers the call",
       join(confirmed_problem(),
            {{call_frame(2, "c1", "net.check"), "*"},
             {"end:user_closed", R"([{"send":{"type":"end_problem","reason":"user_closed"}},{"screen":{"kind":"problem"}}])"},
             {"outcome:c1:{\"status\":\"ok\"}", R"([{"screen":{"kind":"entry","entry":{"phase":"ok"}}},{"send":{"type":"function_result"}}])"}})},
  };
  // Change lines list actions of the current turn that went through. `old` finished before the
  // user typed "go on", so only `a1` and `a2` appear, and an action that failed adds no line. For
  // the disk repair, neither a verify that is itself still running nor one of `disk3` proves that
  // `disk2` is done, so the stop text still warns about the drive. A pending stop is superseded by
  // a final status or by a service without `stop_turn`. If the user types meanwhile, `stop_turn`
  // is sent again before the message, so the two arrive in that order.
  for (const auto& c : cases) run_case(c);
}

// Covers sessions in which the service works the mouse. Each `begin` opens a session with its own
// run number and entry, and the runner reports back with that number. The state turns those
// reports into replies, entry updates or both, and it remembers why a session closed so that later
// requests get a fitting answer.
TEST(SessionStateTest, ControlRequests) {
  // Builds a request by hand because, unlike `frame`, it carries no seq. Requests are paired with
  // their replies through `request_id`, so each one in a row needs an id of its own. `rest`
  // follows the same rule as in `frame`: bare JSON members, no leading comma.
  auto req = [](std::string_view id, std::string_view op, std::string_view rest = "") {
    std::string f = R"({"type":"control_request","problem_id":"$P","request_id":")" + std::string(id) + R"(","op":")" +
                    std::string(op) + "\"";
    if (!rest.empty()) f += "," + std::string(rest);
    return f + "}";
  };
  // The request that opens the first session in most rows. It has no message, so the standard text
  // is shown; the row that sends "Again" covers a begin with its own text.
  const std::string begin = req("r1", "begin", R"("page":"printers")");
  // In the first row a report with no `request_id` only updates the entry: one missing permission
  // shows the request for both, and once both are granted the entry goes back to working. A report
  // that carries `r1` becomes the reply to `r1`. An action without a name is refused before it
  // reaches the runner. After `end` the session is gone, so the next screenshot is refused with
  // "No session has begun.".
  const std::vector<Case> cases = {
      {"begin makes a working entry and a begin step; the runner's answers become replies",
       join(confirmed_problem(),
            {{begin,
              R"([{"screen":{"kind":"entry","entry":{"kind":"control","id":"control_1","state":"working","text":"Tovelo is doing this for you. Click anywhere to stop.","permissions":null}}},
                  {"control":{"problem_id":"$P","request_id":"r1","run":1,"op":"begin","page":"printers","text":"Tovelo is doing this for you. Click anywhere to stop."}}])"},
             {"done:{\"run\":1,\"screen\":true,\"accessibility\":false}",
              R"([{"screen":{"kind":"entry","entry":{"state":"permissions","permissions":{"screen":true,"accessibility":false},"text":"To use the mouse for you, Tovelo needs two permissions on this Mac: Screen Recording and Accessibility."}}}])"},
             {"done:{\"run\":1,\"screen\":true,\"accessibility\":true}",
              R"([{"screen":{"kind":"entry","entry":{"state":"working","permissions":null}}}])"},
             {"done:{\"run\":1,\"request_id\":\"r1\",\"text\":\"opened\",\"ms\":30}",
              R"([{"send":{"type":"control_reply","request_id":"r1","ok":true,"text":"opened","duration_ms":30}}])"},
             {req("r2", "screenshot"), R"([{"control":{"request_id":"r2","run":1,"op":"screenshot"}}])"},
             {req("r3", "action", R"("name":"click","input":{"x":3})"), R"([{"control":{"op":"action","name":"click","input":{"x":3}}}])"},
             {req("r4", "action"), R"([{"send":{"type":"control_reply","request_id":"r4","ok":false,"kind":"refused","error":"An action needs its name.","duration_ms":null}}])"},
             {req("r5", "end", R"("outcome":"needs_user")"),
              R"([{"screen":{"kind":"entry","entry":{"state":"needs_user","text":"Tovelo needs you for the next part."}}},{"control":{"op":"end","run":1}}])"},
             {req("r6", "screenshot"), R"([{"send":{"ok":false,"kind":"refused","error":"No session has begun."}}])"}})},
      {"a second begin closes the first session before starting the new one",
       join(confirmed_problem(),
            {{begin, "*"},
             {req("r2", "begin", R"("message":"Again")"),
              R"([{"stop_control":1},{"screen":{"kind":"entry","entry":{"id":"control_1","state":"stopped","text":"Tovelo stopped using the mouse."}}},
                  {"screen":{"kind":"entry","entry":{"id":"control_2","state":"working","text":"Again"}}},{"control":{"run":2,"op":"begin","text":"Again"}}])"},
             {"done:{\"run\":1,\"kind\":\"failed\"}", R"([{"send":{"ok":false,"kind":"unavailable","error":"The session ended in the app."}}])"}})},
      {"after the user took over, a screenshot is refused with the took-over text",
       join(confirmed_problem(),
            {{begin, "*"},
             {"done:{\"run\":1,\"request_id\":\"r1\",\"kind\":\"took_over\",\"error\":\"mouse moved\"}",
              R"([{"stop_control":1},{"screen":{"kind":"entry","entry":{"state":"took_over","text":"You took over, so Tovelo stopped."}}},
                  {"send":{"ok":false,"kind":"took_over","error":"mouse moved","duration_ms":5}}])"},
             {req("r2", "screenshot"),
              R"([{"send":{"ok":false,"kind":"took_over","error":"The user clicked or pressed a key, so Tovelo stopped."}}])"},
             {"done:{\"run\":1,\"request_id\":\"r9\",\"kind\":\"failed\"}",
              R"([{"send":{"request_id":"r9","kind":"took_over","error":"The user clicked or pressed a key, so Tovelo stopped."}}])"}})},
      {"an end without outcome after Stop closed the session is answered OK at once; the entry shows stopped",
       join(confirmed_problem(),
            {{begin, "*"},
             {"stop", R"([{"screen":{"kind":"entry","entry":{"kind":"stop"}}},{"stop_control":1},{"screen":{"kind":"entry","entry":{"kind":"control","state":"stopped"}}},{"screen":{"kind":"problem"}},{"send":{"type":"stop_turn"}}])"},
             {req("r2", "end"),
              R"([{"screen":{"kind":"entry","entry":{"kind":"control","state":"stopped","text":"Tovelo stopped using the mouse."}}},
                  {"send":{"type":"control_reply","request_id":"r2","ok":true,"text":"OK"}}])"}})},
      {"declining the permissions closes the session with its own line and reply",
       join(confirmed_problem(),
            {{begin, "*"},
             {"decline", R"([{"stop_control":1},{"screen":{"kind":"entry","entry":{"state":"stopped","text":"Tovelo won't use the mouse this time."}}}])"},
             {"decline", "[]"},
             {req("r2", "screenshot"),
              R"([{"send":{"kind":"unavailable","error":"The user chose not to turn on Screen Recording and Accessibility for Tovelo."}}])"}})},
      {"going offline closes the session",
       join(confirmed_problem(),
            {{begin, "*"},
             {"conn:offline", R"([{"screen":{"kind":"connection"}},{"stop_control":1},{"screen":{"kind":"entry","entry":{"state":"stopped"}}}])"},
             {"done:{\"run\":1,\"kind\":\"failed\"}", R"([{"send":{"kind":"unavailable","error":"The session ended in the app."}}])"}})},
      {"a request for a problem that is not open is refused, an end is answered OK",
       join(confirmed_problem(),
            {{R"({"type":"control_request","problem_id":"other","request_id":"r1","op":"begin"})",
              R"([{"send":{"problem_id":"other","request_id":"r1","ok":false,"kind":"refused","error":"That problem is not open in the app."}}])"},
             {R"({"type":"control_request","problem_id":"other","request_id":"r2","op":"end"})", R"([{"send":{"ok":true,"text":"OK"}}])"}})},
  };
  // The later rows close a session in different ways and then send another request or a late
  // report. The answer follows the reason: `took_over` after the user clicked, the permissions
  // text after declining, and "The session ended in the app." after going offline. A late failure
  // is reworded the same way, so `r9` is answered as `took_over`. Reports from run 1 after a
  // second `begin` do not touch run 2. An `end` is answered OK even when the session is already
  // closed or the problem is not open, so the service can always finish its side.
  for (const auto& c : cases) run_case(c);

  // Kept out of the table because the loop runs its rows with the default for `can_control`, and
  // this one needs it off. A `begin` is then answered as unavailable and makes no entry, while
  // `end` still gets its OK although no session was opened.
  run_case({"a computer that cannot be controlled refuses every step but end",
            join(confirmed_problem(),
                 {{begin, R"([{"send":{"ok":false,"kind":"unavailable","error":"This app cannot use the mouse."}}])"},
                  {req("r2", "end"), R"([{"send":{"ok":true,"text":"OK"}}])"}})},
           /*can_control=*/false);
}

// Pins which effects call for writing the session to disk. A list needs a save as soon as one
// effect in it changes lasting content, such as a finished entry or a problem. Connection changes
// and token refreshes do not count.
TEST(SessionStateTest, EffectsThatNeedASave) {
  using core::session::Entry;
  using core::session::ScreenEvent;
  // Wraps an entry in the layers an effect needs, so the lines below differ only in the entry. The
  // problem id "p" is arbitrary, as no problem is open here.
  auto entry_event = [](Entry e) { return Effect{Effect::Screen{ScreenEvent::Entry{"p", std::move(e)}}}; };
  // Text that is still growing does not count, otherwise a long answer would cause a save for each
  // delta. The next line is the same entry with `done` true, which must be saved.
  EXPECT_FALSE(core::session::needs_save({entry_event(Entry::Assistant{"m", "x", false})}));
  EXPECT_TRUE(core::session::needs_save({entry_event(Entry::Assistant{"m", "x", true})}));
  EXPECT_TRUE(core::session::needs_save({entry_event(Entry::User{"u_1", "x", {}})}));
  // Two effects at once, neither of which holds content to keep, so several effects together are
  // not enough in themselves.
  EXPECT_FALSE(core::session::needs_save({Effect{Effect::Screen{ScreenEvent::Connection{}}}, Effect{Effect::RefreshToken{}}}));
  // An empty problem event is enough: the kind of event decides, whatever its fields hold.
  EXPECT_TRUE(core::session::needs_save({Effect{Effect::Screen{ScreenEvent::Problem{}}}}));
}

}  // namespace
}  // namespace session_test
