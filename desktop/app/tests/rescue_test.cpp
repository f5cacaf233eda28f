// The network rescue's step machine, fed with function results as the session would send them.
#include <gtest/gtest.h>

#include <map>

#include "app/core/app_core/core.hpp"
#include "app/core/rescue/rescue.hpp"
#include "app/tests/core_support.hpp"
#include "testing/support.hpp"

namespace {

using core::rescue::Rescue;
namespace protocol = tovelo_common::generated::protocol;
using SM = protocol::ServerMessage;
using AM = protocol::AppMessage;
using Value = tovelo_common::json::Value;

// Returns a pointer into `out`, so the vector must outlive it. An empty list, several messages or
// a single message of another type all give nullptr.
const SM::FunctionCall* call_of(const std::vector<SM>& out) {
  if (out.size() != 1) return nullptr;
  return std::get_if<SM::FunctionCall>(&out[0].value);
}

// One result: the function (with the ping's target) and whether it went ok with which result.
struct Answer {
  std::string step;  // "network.status", "network.ping:router", …
  bool ok;
  // Read only when ok is true; for a failed step play() sends a fixed "failed" error instead,
  // which is why the tables leave it as {}.
  Value result;
};

// `end` stays empty when play() gives up early, so a caller has to check it before reading the
// final update.
struct Outcome {
  std::vector<std::string> asked;
  std::optional<SM::ProblemUpdate> end;
};

// The router ping and the internet ping are the same function and differ only in their target.
// Adding it gives "network.ping:router" and "network.ping:internet", so the tables can tell the
// two steps apart.
std::string step_name(const SM::FunctionCall& c) {
  if (c.function == "network.ping") return "network.ping:" + c.params["target"].get<std::string>();
  return c.function;
}

// Runs a rescue, answering each call with the next answer for its step.
Outcome play(const std::vector<Answer>& answers) {
  Rescue r("local-1");
  std::vector<SM> out = r.start();
  // start() returns the opening message, a first ProblemUpdate, the introduction and then the
  // first call. Dropping the first three leaves the call alone, and keeps that early "diagnosing"
  // update from being taken for the end below.
  std::vector<SM> tail(out.begin() + 3, out.end());
  Outcome o;
  std::size_t next = 0;
  // Each round answers one call, and the longest table entry has six answers, so it ends in the
  // seventh round. The limit of 40 turns a rescue that keeps asking into a test failure instead of
  // a hang.
  for (int guard = 0; guard < 40; ++guard) {
    // A lone ProblemUpdate marks the end, and the rescue must report over() at the same moment.
    // Anything else has to be exactly one call.
    if (tail.size() == 1)
      if (auto* u = std::get_if<SM::ProblemUpdate>(&tail[0].value)) {
        o.end = *u;
        EXPECT_TRUE(r.over());
        return o;
      }
    const SM::FunctionCall* c = call_of(tail);
    if (c == nullptr) {
      ADD_FAILURE() << "expected one call";
      return o;
    }
    // Recorded before the check, so `asked` also holds a step the table did not plan.
    o.asked.push_back(step_name(*c));
    // The bounds test comes first so that answers[next] is not read past the end. Play stops at
    // the first difference, because the remaining answers belong to another path.
    if (next >= answers.size() || answers[next].step != step_name(*c)) {
      ADD_FAILURE() << "unplanned step " << step_name(*c);
      return o;
    }
    const Answer& a = answers[next++];
    // The id is taken from the call itself, since a result whose id is not the pending one is
    // ignored and would leave the rescue waiting.
    AM::FunctionResult fr = a.ok ? AM::FunctionResult::of_ok("local-1", c->call_id, a.result, 3)
                                 : AM::FunctionResult::of_error("local-1", c->call_id, "failed", "It failed.");
    // `c` points into the old tail, so it must not be used once this assignment has replaced the
    // messages.
    tail = r.on_app_message(fr);
  }
  ADD_FAILURE() << "the rescue did not end";
  return o;
}

TEST(RescueTest, StartOpensTheProblemIntroducesItselfAndChecksTheStatus) {
  Rescue r("local-1");
  auto out = r.start();
  // ASSERT, because the lines below index out[0] to out[3].
  ASSERT_EQ(out.size(), 4u);
  // All messages share one sequence counter: the four here carry 1, 2, 3 and 4.
  EXPECT_EQ(out[0], SM(SM::ProblemStarted{"local-1", 1}));
  auto& u = std::get<SM::ProblemUpdate>(out[1].value);
  EXPECT_EQ(u.seq, 2);
  EXPECT_EQ(u.status, protocol::ProblemState::diagnosing);
  EXPECT_EQ(u.title, "Network Rescue");
  EXPECT_FALSE(u.summary);
  auto& intro = std::get<SM::AssistantText>(out[2].value);
  EXPECT_EQ(intro.seq, 3);
  // The message id reuses the sequence number 3, whereas call ids count calls only: the first call
  // is r_1 although its sequence number is 4.
  EXPECT_EQ(intro.message_id, "rm_3");
  EXPECT_TRUE(intro.done);
  EXPECT_TRUE(intro.delta.starts_with("Network Rescue runs on your Mac without the AI."));
  auto& call = std::get<SM::FunctionCall>(out[3].value);
  EXPECT_EQ(call.seq, 4);
  EXPECT_EQ(call.call_id, "r_1");
  EXPECT_EQ(call.function, "network.status");
  EXPECT_EQ(call.params, Value::object());
  EXPECT_EQ(call.why, "Checking the connection.");
  EXPECT_FALSE(call.approval.required);
}

TEST(RescueTest, PathsToTheirSummaries) {
  const Value wifi_ok{{"online", true}, {"connection", "wifi"}, {"ip", "192.168.1.20"}, {"self_assigned", false}};
  // With an address but no internet the rescue skips the renewal and pings the router first.
  const Value offline_with_ip{{"online", false}, {"connection", "ethernet"}, {"ip", "192.168.1.20"}};
  // The connection "none" leads to the Wi-Fi details. A status without any connection member, as
  // in the second case below, leads to the address renewal instead.
  const Value offline_wifi_off{{"online", false}, {"connection", "none"}};
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    protocol::ProblemState end;
    std::string summary_start;
  };
  // Answers stand in the order the rescue must ask, so each entry also pins the path. Online over
  // Ethernet goes straight to the name test, while Wi-Fi puts its details before it. After a flush
  // or a router restart the status is read again; if the second round fails too, the rescue ends
  // without repeating the flush, the renewal or the steps.
  const std::vector<Case> cases = {
      {"online, Wi-Fi on, names resolve",
       {{"network.status", true, wifi_ok}, {"network.wifi_details", true, {{"wifi_on", true}}}, {"network.dns_test", true, {{"ok", true}}}},
       protocol::ProblemState::fixed, "Fixed. Your Mac is online"},
      {"no address: renew, then status again and fixed",
       {{"network.status", true, {{"online", false}}},
        {"network.renew_address", true, Value::object()},
        {"network.status", true, {{"online", true}, {"connection", "ethernet"}, {"ip", "10.0.0.2"}}},
        {"network.dns_test", true, {{"ok", true}}}},
       protocol::ProblemState::fixed, "Fixed."},
      {"Wi-Fi details fail: Wi-Fi counts as on",
       {{"network.status", true, wifi_ok}, {"network.wifi_details", false, {}}, {"network.dns_test", true, {{"ok", true}}}},
       protocol::ProblemState::fixed, "Fixed."},
      {"Wi-Fi off and the power cycle did not help",
       {{"network.status", true, offline_wifi_off},
        {"network.wifi_details", true, {{"wifi_on", false}}},
        {"network.wifi_power_cycle", false, {}}},
       protocol::ProblemState::not_fixed, "Wi-Fi is still off."},
      {"router silent, steps not done",
       {{"network.status", true, offline_with_ip},
        {"network.ping:router", true, {{"reachable", false}}},
        {"ui.show_steps", true, {{"done", false}}}},
       protocol::ProblemState::not_fixed, "Still no internet: the router does not answer this Mac."},
      {"router answers, internet does not",
       {{"network.status", true, offline_with_ip},
        {"network.ping:router", true, {{"reachable", true}}},
        {"network.ping:internet", true, {{"reachable", false}}}},
       protocol::ProblemState::not_fixed, "The router answers but the internet does not."},
      {"names do not resolve, flushing does not help",
       {{"network.status", true, {{"online", true}, {"connection", "ethernet"}, {"ip", "10.0.0.2"}}},
        {"network.dns_test", true, {{"ok", false}}},
        {"network.flush_dns", true, Value::object()},
        {"network.status", true, {{"online", true}, {"connection", "ethernet"}, {"ip", "10.0.0.2"}}},
        {"network.dns_test", true, {{"ok", false}}}},
       protocol::ProblemState::not_fixed, "The internet answers but names cannot be looked up."},
      {"nothing works: the restart steps are shown once, then it ends",
       {{"network.status", false, {}},
        {"network.renew_address", false, {}},
        {"network.ping:router", false, {}},
        {"ui.show_steps", true, {{"done", true}}},
        {"network.status", false, {}},
        {"network.ping:router", false, {}}},
       protocol::ProblemState::not_fixed, "Still no internet: the router does not answer this Mac."},
  };
  for (const Case& c : cases) {
    // Names the case in failures raised inside play() as well, where the table entry is not
    // visible.
    SCOPED_TRACE(c.name);
    Outcome o = play(c.answers);
    // Guards the dereferences below. A failure here leaves the whole test, so later cases do not
    // run.
    ASSERT_TRUE(o.end);
    EXPECT_EQ(o.end->status, c.end);
    EXPECT_EQ(o.end->title, "Network Rescue");
    ASSERT_TRUE(o.end->summary);
    EXPECT_TRUE(o.end->summary->starts_with(c.summary_start)) << *o.end->summary;
    // play() already checks the order of the steps; equal counts show in addition that no planned
    // answer was left over.
    EXPECT_EQ(o.asked.size(), c.answers.size());
  }
}

TEST(RescueTest, ActionsAskForApprovalAndOtherMessagesChangeNothing) {
  Rescue r("local-1");
  // The returned messages are not needed, but the call is: it makes r_1 the pending call that the
  // next line answers.
  r.start();
  // Offline without an address: the next step is an action that needs approval.
  auto out = r.on_app_message(AM::FunctionResult::of_ok("local-1", "r_1", Value{{"online", false}}, 1));
  auto* renew = call_of(out);
  ASSERT_NE(renew, nullptr);
  EXPECT_EQ(renew->function, "network.renew_address");
  EXPECT_EQ(renew->call_id, "r_2");
  EXPECT_TRUE(renew->approval.required);
  EXPECT_EQ(renew->why, "The router gave this Mac no address. Asking for a new one.");
  // Any call_approved is answered with call_proceed, even for another call.
  auto proceed = r.on_app_message(AM::CallApproved{"local-1", "other", false, std::nullopt});
  ASSERT_EQ(proceed.size(), 1u);
  // The proceed message takes the next number of the shared sequence, right after the renewal
  // call, and repeats the id it was given, not the pending r_2.
  EXPECT_EQ(proceed[0], SM(SM::CallProceed{"local-1", renew->seq + 1, "other"}));
  // A result for a call that is not pending, user messages and stops are ignored.
  EXPECT_TRUE(r.on_app_message(AM::FunctionResult::of_ok("local-1", "r_1", Value::object(), 1)).empty());
  EXPECT_TRUE(r.on_app_message(AM::UserMessage{"local-1", "hello?", {}}).empty());
  EXPECT_TRUE(r.on_app_message(AM::StopTurn{"local-1", 3}).empty());
  EXPECT_FALSE(r.over());
  // After an end, nothing is answered any more.
  EXPECT_TRUE(r.on_app_message(AM::EndProblem{"local-1", protocol::EndReason::user_closed}).empty());
  EXPECT_TRUE(r.over());
  // The same kind of message got a call_proceed before the end, so the empty answer comes from the
  // ended state.
  EXPECT_TRUE(r.on_app_message(AM::CallApproved{"local-1", "r_2", false, std::nullopt}).empty());
}

TEST(RescueTest, ShowStepsCarriesTheRouterRestartTexts) {
  Rescue r("local-1");
  r.start();
  // The address in this status makes the router ping the next call, which therefore has the id r_2
  // used below.
  r.on_app_message(AM::FunctionResult::of_ok("local-1", "r_1", Value{{"online", false}, {"ip", "10.0.0.3"}}, 1));
  auto out = r.on_app_message(AM::FunctionResult::of_ok("local-1", "r_2", Value{{"reachable", false}}, 1));
  auto* steps = call_of(out);
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->function, "ui.show_steps");
  EXPECT_EQ(steps->params["title"], "Restart your router");
  // The size is asserted before the first step is read by index.
  ASSERT_EQ(steps->params["steps"].size(), 3u);
  EXPECT_EQ(steps->params["steps"][0], "Unplug the router's power cable and wait 10 seconds.");
  EXPECT_EQ(steps->why, "The router does not answer. A restart fixes that most of the time.");
}

}  // namespace

namespace {

// The built-in catalog's own status script, run through the real core on this computer: whatever
// the machine's network, it answers the members the rescue reads, with their types.
TEST(RescueTest, BuiltInStatusScriptRunsOnThisComputer) {
  // Declared before the core so that it is destroyed after it: the folder outlives the open
  // database.
  tovelo_testing::TempDir dir;
  auto core = core::Core::open(dir / "tovelo.sqlite");
  ASSERT_TRUE(core);
  core_test::FixtureFacts facts;
  core_test::FixtureDevice device;
  (*core)->detect_facts(facts, device);
  (*core)->load_catalog(core::builtin_catalog_source(std::nullopt), std::nullopt);
  // The loop below dereferences the catalog, so a failed load has to stop the test here.
  ASSERT_TRUE((*core)->catalog());
  // These are ids the rescue sends as calls. The ping appears once, because its target is a
  // parameter and not part of the id.
  for (const char* id : {"network.status", "network.wifi_details", "network.wifi_power_cycle", "network.renew_address",
                         "network.flush_dns", "network.ping", "ui.show_steps"})
    EXPECT_NE((*core)->catalog()->catalog.function(id), nullptr) << id;
  auto run = (*core)->run_function(tovelo_common::runtime::Call{"c1", "network.status", "local-1", Value::object()}, true);
  auto* ok = std::get_if<tovelo_common::runtime::FunctionOutcome::Ok>(&run.outcome.value);
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->result["online"].is_boolean());
  EXPECT_TRUE(ok->result["self_assigned"].is_boolean());
  const std::string connection = ok->result["connection"].get<std::string>();
  EXPECT_TRUE(connection == "wifi" || connection == "ethernet" || connection == "none") << connection;
  // The address is optional: a computer without a network may have none, and the rescue reads a
  // missing one as a reason to renew.
  if (ok->result.contains("ip")) {
    EXPECT_TRUE(ok->result["ip"].is_string());
  }
}

}  // namespace
