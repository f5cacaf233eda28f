// The service client end to end: the real core, session state and link over wss to the service
// double, with built-in functions of a fixture catalog.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "app/core/app_core/core.hpp"
#include "app/core/connection/account_link.hpp"
#include "app/core/connection/client.hpp"
#include "app/tests/core_support.hpp"
#include "app/tests/link_support.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fake_control.hpp"
#include "testing/support.hpp"

namespace {

using namespace core::connection;
using link_test::eventually;
using nlohmann::json;
using tovelo_testing::ServiceDouble;
namespace protocol = tovelo_common::generated::protocol;

// Keeps every emitted event as parsed JSON. The mutex is needed because the client may emit while
// the test thread is polling saw().
class RecordingSink final : public EventSink {
 public:
  void emit(const core::session::ScreenEvent& e) override {
    std::lock_guard lock(mu);
    events.push_back(json::parse(e.to_json()));
  }
  // pred runs with the lock held, so it must not call back into the sink.
  bool saw(const std::function<bool(const json&)>& pred) {
    std::lock_guard lock(mu);
    return std::any_of(events.begin(), events.end(), pred);
  }
  std::mutex mu;
  std::vector<json> events;
};

// A built-in that ignores its parameters and gives the same result on each run, or throws when
// built with throws set, to stand for code that breaks while running.
class Fixed final : public core::runtime::Builtin {
 public:
  explicit Fixed(json result, bool throws = false) : result_(std::move(result)), throws_(throws) {}
  core::runtime::BuiltinResult run(const nlohmann::json&) const override {
    if (throws_) throw std::runtime_error("the built-in broke");
    return result_;
  }

 private:
  json result_;
  bool throws_;
};

// Builds a signed-in client over a signed fixture catalog, but does not connect it, so a test can
// choose to stay offline. Members are destroyed in reverse order: the client goes first and the
// service double last.
struct ClientFixture {
  ServiceDouble service;
  link_test::Pools pools;
  tovelo_testing::TempDir tmp;
  std::shared_ptr<core::Core> core;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<tovelo_testing::FakeRunner::Shared> runner = std::make_shared<tovelo_testing::FakeRunner::Shared>();
  std::shared_ptr<Client> client;

  ClientFixture() {
    tovelo_testing::FixtureCatalog cat;
    cat.version = "2026.7";
    // All functions join the "network" permission group, so what tells a check that runs at once
    // from an action that asks the user is its kind and risk.
    auto fn = [&](const char* id, const char* kind, const char* risk) {
      auto f = tovelo_testing::fixture_function(id, kind);
      f["risk"] = risk;
      f["permission_group"] = "network";
      cat.functions.push_back(f);
    };
    fn("net.check", "check", "none");
    fn("net.fix", "action", "low");
    fn("net.boom", "check", "none");
    fn("network.status", "check", "none");
    fn("network.wifi_details", "check", "none");
    fn("network.dns_test", "check", "none");
    auto key = tovelo_testing::throwaway_key();
    // The catalog is signed with the key whose key_set is passed to load_catalog below; another
    // key would not verify.
    tovelo_testing::write_signed_catalog(tmp / "builtin", cat, key);
    core::Core::Options o;
    o.auth = link_test::signed_in_auth(service);
    auto c = core::Core::open(tmp / "data" / "tovelo.sqlite", std::move(o));
    if (!c) throw std::runtime_error(c.error().text());
    auto& rt = (*c)->runtime();
    // The registered names must match the catalog ids above, since a function is found by its id.
    rt.register_("net.check", std::make_unique<Fixed>(json{{"ok", true}, {"latency_ms", 12}}));
    rt.register_("net.fix", std::make_unique<Fixed>(json{{"fixed", true}}));
    rt.register_("net.boom", std::make_unique<Fixed>(json::object(), true));
    // Together the network.* answers describe a working connection: online over Wi-Fi, with an
    // address that is not self-assigned and DNS answering.
    rt.register_("network.status", std::make_unique<Fixed>(
                                       json{{"online", true}, {"connection", "wifi"}, {"ip", "10.0.0.5"}, {"self_assigned", false}}));
    rt.register_("network.wifi_details", std::make_unique<Fixed>(json{{"wifi_on", true}}));
    rt.register_("network.dns_test", std::make_unique<Fixed>(json{{"ok", true}}));
    core_test::FixtureFacts facts;
    core_test::FixtureDevice device;
    (*c)->detect_facts(facts, device);
    (*c)->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp / "builtin"), std::nullopt, key.key_set());
    core = std::move(*c);
    Client::Parts parts{core, sink, link_test::fast_config(service), pools.executors(),
                        tovelo_testing::FakeRunner::factory(runner)};
    // Counted ids replace the default source, so ids do not differ between runs.
    parts.ids = std::make_shared<tovelo_testing::CountingIds>();
    client = Client::new_(std::move(parts));
  }
  // The link may still be working on the pools and the service, so it is asked to stop and awaited
  // before the members are destroyed.
  ~ClientFixture() {
    client->disconnect();
    eventually([&] { return !client->link().running.load(); });
  }
  bool online() { return client->connection().word() == "online"; }
  // Looks through what the service double has received, so a value here means the result really
  // crossed the connection.
  std::optional<json> result_for(const std::string& call_id) {
    for (auto& m : service.websocket().received_of_type("function_result"))
      if (m["call_id"] == call_id) return m;
    return std::nullopt;
  }
};

TEST(ClientTest, ACheckRunsAndAnActionGoesThroughApprovalAndProceed) {
  ClientFixture f;
  auto& ws = f.service.websocket();
  // The double plays the service as a chain, each reply set off by a client message: start_problem
  // gives call c1, the result of c1 gives call c2, call_approved gives call_proceed, and the
  // result of c2 ends the problem as fixed. Messages of other types get no reply.
  ws.on_message([](const json& m) -> std::vector<json> {
    const std::string type = m.value("type", "");
    // The default keeps messages without a problem_id, which also pass through here, from
    // throwing.
    const json pid = m.value("problem_id", "");
    auto call = [&](const char* id, const char* function, bool approval) {
      return json{{"type", "function_call"}, {"problem_id", pid}, {"call_id", id}, {"function", function},
                  {"params", json::object()}, {"why", "Checking."}, {"approval", {{"required", approval}}}};
    };
    if (type == "start_problem") return {{{"type", "problem_started"}, {"problem_id", pid}}, call("c1", "net.check", false)};
    // The service says that c2 needs no approval. The client asks all the same, so the service's
    // flag cannot lift the user's own permission setting.
    if (type == "function_result" && m["call_id"] == "c1") return {call("c2", "net.fix", false)};
    if (type == "call_approved") return {{{"type", "call_proceed"}, {"problem_id", pid}, {"call_id", m["call_id"]}}};
    if (type == "function_result" && m["call_id"] == "c2")
      return {{{"type", "problem_update"}, {"problem_id", pid}, {"status", "fixed"}, {"summary", "Done."}}};
    return {};
  });
  f.client->connect();
  ASSERT_TRUE(eventually([&] { return f.online(); }));
  auto hello = ws.received_of_type("hello");
  ASSERT_EQ(hello.size(), 1u);
  // The version sent is that of the loaded catalog, as set in the fixture.
  EXPECT_EQ(hello[0]["catalog_version"], "2026.7");
  EXPECT_EQ(hello[0]["os_version"], "14.5");

  auto id = f.client->start_problem("My Wi-Fi is slow", {}, protocol::StartSource::bar);
  ASSERT_TRUE(id);
  ASSERT_TRUE(eventually([&] { return f.result_for("c1").has_value(); }));
  auto r1 = *f.result_for("c1");
  EXPECT_EQ(r1["status"], "ok");
  // JSON objects compare by content, so the order of the keys does not matter.
  EXPECT_EQ(r1["result"], (json{{"latency_ms", 12}, {"ok", true}}));
  // The action waits for the user (the network group asks by default).
  ASSERT_TRUE(eventually([&] { return f.sink->saw([](const json& e) { return e.dump().find("\"c2\"") != std::string::npos; }); }));
  // The prompt is already on screen at this point, so an approval sent without the user would show
  // up here.
  EXPECT_TRUE(ws.received_of_type("call_approved").empty());
  // The decision sends call_approved, the double answers with call_proceed, and the result of c2
  // follows.
  f.client->decide_call("c2", true, false);
  ASSERT_TRUE(eventually([&] { return f.result_for("c2").has_value(); }));
  EXPECT_EQ((*f.result_for("c2"))["status"], "ok");
  auto approved = ws.received_of_type("call_approved");
  ASSERT_EQ(approved.size(), 1u);
  EXPECT_EQ(approved[0]["call_id"], "c2");
  // The problem ends fixed and the conversation is kept on the device.
  ASSERT_TRUE(eventually([&] { return f.client->snapshot().problem && f.client->snapshot().problem->ended; }));
  auto kept = f.client->conversations(200);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
}

TEST(ClientTest, ABuiltInThatThrowsIsAnsweredAsRunFailed) {
  ClientFixture f;
  f.service.websocket().on_message([](const json& m) -> std::vector<json> {
    if (m.value("type", "") != "start_problem") return {};
    // Read after the type test, because indexing a const JSON object with a key it lacks is
    // undefined.
    const json pid = m["problem_id"];
    return {{{"type", "problem_started"}, {"problem_id", pid}},
            {{"type", "function_call"}, {"problem_id", pid}, {"call_id", "c1"}, {"function", "net.boom"},
             {"params", json::object()}, {"approval", {{"required", false}}}}};
  });
  f.client->connect();
  ASSERT_TRUE(eventually([&] { return f.online(); }));
  ASSERT_TRUE(f.client->start_problem("It breaks", {}, protocol::StartSource::bar));
  ASSERT_TRUE(eventually([&] { return f.result_for("c1").has_value(); }));
  auto r = *f.result_for("c1");
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["error"]["code"], "run_failed");
  // The client sends a general text; the exception's own message, "the built-in broke", stays on
  // the device.
  EXPECT_EQ(r["error"]["message"], "The function could not be run.");
}

TEST(ClientTest, TheRescueReachesFixedWithoutTheService) {
  ClientFixture f;
  // Offline: nothing is connected.
  auto id = f.client->start_rescue();
  ASSERT_TRUE(id);
  // One snapshot serves both tests, so the problem cannot vanish between checking that it exists
  // and reading ended.
  ASSERT_TRUE(eventually([&] {
    auto s = f.client->snapshot();
    return s.problem && s.problem->ended;
  }));
  auto s = f.client->snapshot();
  EXPECT_EQ(s.problem->id, *id);
  EXPECT_EQ(std::string(s.problem->status.word()), "fixed");
  EXPECT_FALSE(f.client->rescue_running());
  // Nothing for the rescue's problem waits for the service.
  EXPECT_EQ(f.client->link().outgoing.size(), 0u);
  // No upgrade request means that the rescue did not even try to open a connection.
  EXPECT_EQ(f.service.websocket().upgrades(), 0u);
}

TEST(ClientTest, QueuedMessagesWaitOfflineAndSignOutEmptiesTheQueue) {
  ClientFixture f;
  ASSERT_TRUE(f.client->start_problem("Printer jams", {}, protocol::StartSource::bar));
  // The client was never connected, so the start message stays in the outgoing queue.
  EXPECT_EQ(f.client->link().outgoing.size(), 1u);
  // Sign-out and account deletion reach the client through the account link.
  core::connection::ClientAccountLink account(f.client);
  account.signed_out();
  EXPECT_EQ(f.client->link().outgoing.size(), 0u);
  // The next account's session sends nothing of it.
  account.end_problem();
  // Signing out again before connecting drops whatever ending the problem may have queued.
  account.signed_out();
  account.connect();
  ASSERT_TRUE(eventually([&] { return f.online(); }));
  // A message that must not come cannot be waited for, so the pause gives a leftover one time to
  // arrive before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(f.service.websocket().received_of_type("start_problem").empty());
}

}  // namespace
