// The development service's scripted assistant with the real client: the built-in catalog, the
// real built-in functions, a session over wss; a problem gets its opening line, one read-only
// call that the app runs at once, and the closing line after the app's answer.
#include <gtest/gtest.h>

#include "app/core/app_core/core.hpp"
#include "app/core/connection/client.hpp"
#include "app/functions/registry/register_all.hpp"
#include "app/tests/core_support.hpp"
#include "app/tests/link_support.hpp"
#include "testing/fake_control.hpp"
#include "testing/service_double/dev_assistant.hpp"
#include "testing/support.hpp"

namespace {

using link_test::eventually;
using nlohmann::json;
using tovelo_testing::DevAssistant;

// Keeps each screen event as parsed JSON for the test to search. The lock lets the client emit
// from another thread while the test polls.
class Events final : public core::connection::EventSink {
 public:
  void emit(const core::session::ScreenEvent& e) override {
    std::lock_guard lock(mu_);
    events_.push_back(json::parse(e.to_json()));
  }
  // The assistant's texts as the screens saw them, by message id.
  std::map<std::string, std::string> assistant_texts() {
    std::lock_guard lock(mu_);
    // A later event with the same id overwrites the earlier text, so the map holds the latest
    // state of each message.
    std::map<std::string, std::string> out;
    for (const auto& e : events_)
      if (e.value("kind", "") == "entry" && e["entry"].value("kind", "") == "assistant")
        out[e["entry"].value("id", "")] = e["entry"].value("text", "");
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<json> events_;
};

// The client is declared last and therefore released first, before the service, pools and
// assistant it works with. The message handler captures this, so the object must stay where it was
// built.
struct DevConversation {
  tovelo_testing::ServiceDouble service;
  link_test::Pools pools;
  tovelo_testing::TempDir tmp;
  DevAssistant assistant;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<core::connection::Client> client;

  DevConversation() {
    service.websocket().on_message([this](const json& m) { return assistant.answer(m); });
    core::Core::Options o;
    o.auth = link_test::signed_in_auth(service);
    auto c = core::Core::open(tmp / "tovelo.sqlite", std::move(o));
    EXPECT_TRUE(c);
    functions::register_all((*c)->runtime());
    core_test::FixtureFacts facts;
    core_test::FixtureDevice device;
    (*c)->detect_facts(facts, device);
    (*c)->load_catalog(core::builtin_catalog_source(std::nullopt), std::nullopt);
    // Ownership moves out of c here; from now on the core is reached through shared.
    std::shared_ptr<core::Core> shared = std::move(*c);
    client = core::connection::Client::new_(core::connection::Client::Parts{
        shared, events, link_test::fast_config(service), pools.executors(),
        tovelo_testing::FakeRunner::factory(std::make_shared<tovelo_testing::FakeRunner::Shared>())});
  }
  ~DevConversation() {
    client->disconnect();
    // Waits until the link has stopped running, because the members are destroyed right after this
    // and the handler still refers to the assistant.
    eventually([&] { return !client->link().running.load(); });
  }
};

TEST(DevConversationTest, AProblemGetsALineOneReadOnlyCallAndAClosingLine) {
  struct Case {
    std::string problem;
    std::string function;
  };
  for (const Case& c : std::vector<Case>{{"My disk is full", "system.disk_space"},
                                         {"The fan is loud", "system.device_info"}}) {
    // A new fixture for each case starts with an empty list of received messages, so front() below
    // is this case's own result.
    DevConversation f;
    auto& ws = f.service.websocket();
    f.client->connect();
    ASSERT_TRUE(eventually([&] { return f.client->connection().word() == "online"; }));
    auto id = f.client->start_problem(c.problem, {}, tovelo_common::generated::protocol::StartSource::bar);
    ASSERT_TRUE(id) << id.error();

    ASSERT_TRUE(eventually([&] { return !ws.received_of_type("function_result").empty(); }, std::chrono::seconds(30)));
    const json result = ws.received_of_type("function_result").front();
    // The assistant derives its ids from the problem id: _c1 for the call, _m1 and _m2 for the
    // opening and closing lines, _r1 for the first reply.
    EXPECT_EQ(result["call_id"], *id + "_c1");
    EXPECT_EQ(result["status"], "ok") << result.dump();
    // A check: it ran without asking the user.
    EXPECT_TRUE(ws.received_of_type("call_approved").empty());
    // The closing line is sent only after the result, so once _m2 is there, _m1 can be read
    // without another wait.
    ASSERT_TRUE(eventually([&] { return f.events->assistant_texts().contains(*id + "_m2"); }));
    EXPECT_EQ(f.events->assistant_texts()[*id + "_m1"], DevAssistant::OPENING);
    EXPECT_EQ(f.events->assistant_texts()[*id + "_m2"], DevAssistant::CLOSING);
    // The result above is matched by call id and status only; the choice of function is checked on
    // the assistant's own mapping.
    EXPECT_EQ(DevAssistant::function_for(c.problem), c.function);

    // A further message gets the fixed reply; the problem stays open.
    ASSERT_TRUE(f.client->send_message("And now?", {}));
    ASSERT_TRUE(eventually([&] { return f.events->assistant_texts().contains(*id + "_r1"); }));
    EXPECT_EQ(f.events->assistant_texts()[*id + "_r1"], DevAssistant::ONLY_PROBLEMS);
    ASSERT_TRUE(f.client->snapshot().problem);
    EXPECT_FALSE(f.client->snapshot().problem->ended);
  }
}

// Calls the assistant directly, without a client or service. It remembers the state of problem p
// between calls, so the order of these messages matters.
TEST(DevConversationTest, AFailedCallGetsItsOwnLineAndStrayMessagesNothing) {
  DevAssistant a;
  // No problem has been started yet, so there is no call this result could belong to. The next two
  // messages are an array and a start without id or text; both are ignored too.
  EXPECT_TRUE(a.answer({{"type", "function_result"}, {"problem_id", "p"}, {"call_id", "p_c1"}}).empty());
  EXPECT_TRUE(a.answer(json::array()).empty());
  EXPECT_TRUE(a.answer({{"type", "start_problem"}}).empty());
  // From here on the assistant waits for the result of call p_c1.
  ASSERT_EQ(a.answer({{"type", "start_problem"}, {"problem_id", "p"}, {"text", "Wi-Fi drops"}}).size(), 3u);
  // An answer to another call id is not the one it waits for.
  EXPECT_TRUE(a.answer({{"type", "function_result"}, {"problem_id", "p"}, {"call_id", "x"}, {"status", "ok"}}).empty());
  // A failed result still moves the conversation on: first a text for the user, then a change of
  // status.
  auto failed = a.answer({{"type", "function_result"}, {"problem_id", "p"}, {"call_id", "p_c1"}, {"status", "error"}});
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["delta"], DevAssistant::FAILED_CHECK);
  EXPECT_EQ(failed[1]["status"], "waiting_for_user");
  // Answered once only.
  EXPECT_TRUE(a.answer({{"type", "function_result"}, {"problem_id", "p"}, {"call_id", "p_c1"}, {"status", "ok"}}).empty());
  auto stopped = a.answer({{"type", "stop_turn"}, {"problem_id", "p"}, {"seen_seq", 4}});
  ASSERT_EQ(stopped.size(), 1u);
  // The seen_seq of the request comes back unchanged, and comparing the whole object rules out
  // extra fields.
  EXPECT_EQ(stopped[0], (json{{"type", "turn_stopped"}, {"problem_id", "p"}, {"seen_seq", 4}}));
  a.answer({{"type", "end_problem"}, {"problem_id", "p"}, {"reason", "user_closed"}});
  // Once ended, p is no longer an open problem, so a message that would otherwise get the fixed
  // reply gets none.
  EXPECT_TRUE(a.answer({{"type", "user_message"}, {"problem_id", "p"}, {"text", "hi"}}).empty());
}

}  // namespace
