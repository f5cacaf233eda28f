// The connection loop and its supervisor over real loopback sockets against the service double,
// with a small stand-in for the session side (hello_ok makes it online, a fatal error refuses).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/websocket/error.hpp>

#include "app/core/connection/link.hpp"
#include "app/core/connection/trouble.hpp"
#include "app/tests/link_support.hpp"
#include "testing/fake_link_host.hpp"
#include "common/generated/protocol/server_message.hpp"
#include "common/log/log.hpp"

namespace {

using namespace core::connection;
using core::session::ConnectionState;
using core::session::TroubleKind;
using link_test::eventually;
using tovelo_testing::FakeHost;
using tovelo_testing::ServiceDouble;
using tovelo_testing::WebSocketApi;
namespace protocol = tovelo_common::generated::protocol;
using nlohmann::json;
using namespace std::chrono_literals;

// Members are destroyed in reverse order, host first, then the pools, then the service. The
// destructor body runs before any of that and calls stop(), so the supervisor has ended while the
// pools and the sockets it uses still exist. Keep host declared last.
struct LinkFixture {
  explicit LinkFixture(ServiceDouble::Options o = {}) : service(o) {}
  ServiceDouble service;
  link_test::Pools pools;
  std::shared_ptr<FakeHost> host;

  // The tweak runs after fast_config and before FakeHost is built, so it can override any setting
  // a test needs. The fixture keeps its own reference in host, which is why tests can hold a plain
  // reference from *f.make() for as long as the fixture lives.
  std::shared_ptr<FakeHost> make(const std::function<void(ClientConfig&)>& tweak = {}) {
    ClientConfig c = link_test::fast_config(service);
    if (tweak) tweak(c);
    host = std::make_shared<FakeHost>(c, link_test::signed_in_auth(service), pools.executors());
    return host;
  }
  // May be called more than once on the same host: tests call it again during a retry wait, right
  // after a stop and after the link has ended crashed.
  void start() { connect(host, host->link); }
  // Stops the link and waits for the supervisor to end.
  void stop() {
    // Without make() there is no link to stop, and the destructor still comes through here.
    if (!host) return;
    // Setting the flag only asks for the end; the wait on running is what makes it certain. If the
    // supervisor has already ended by itself, as after a sign-out, the wait is over at once.
    host->link.stop.set(true);
    EXPECT_TRUE(eventually([&] { return !host->link.running.load(); }));
  }
  ~LinkFixture() { stop(); }
};

bool online(FakeHost& h) { return h.word() == "online"; }

// The word stays "connecting" during retries too, so the missing trouble is what tells the first
// try from a later one.
bool f_connecting_without_trouble(FakeHost& h) { return h.word() == "connecting" && !h.trouble(); }

TEST(LinkTest, WsUrlAndHandshakeRequest) {
  struct Case {
    const char* base;
    const char* ws;
  };
  for (const Case& c : {Case{"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/ws"}, Case{"HTTPS://x/", "HTTPS://x/ws"},
                        Case{"https://x//", "wss://x/ws"}, Case{"", "/ws"}, Case{"https://api.tovelo.app", "wss://api.tovelo.app/ws"}})
    EXPECT_EQ(ws_url_for(c.base), c.ws) << c.base;

  auto r = handshake_request("wss://api.tovelo.app/ws");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tls);
  EXPECT_EQ(r->host, "api.tovelo.app");
  // The URL names no port, so it comes from the scheme, and the Host header leaves this default
  // out.
  EXPECT_EQ(r->port, "443");
  EXPECT_EQ(r->host_header, "api.tovelo.app");
  EXPECT_EQ(r->target, "/ws");
  EXPECT_EQ(r->user_agent, "tovelo-desktop/0.4.4");
  // An IPv6 literal loses its brackets in host, the form used for connecting, but keeps them in
  // the Host header, where they separate the address from the port. Port 9000 is not the default,
  // so the header carries it, and the query stays part of the target.
  auto local = handshake_request("ws://[::1]:9000/ws?x=1");
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->tls);
  EXPECT_EQ(local->host, "::1");
  EXPECT_EQ(local->host_header, "[::1]:9000");
  EXPECT_EQ(local->target, "/ws?x=1");
  // Plain WebSocket only for this computer; nothing but ws and wss.
  for (const char* bad : {"ws://api.tovelo.app/ws", "ws://10.0.0.1/ws", "https://x/ws", "not a url", "wss:///ws"})
    EXPECT_FALSE(handshake_request(bad)) << bad;
}

TEST(LinkTest, ClassifyAndTokenTrouble) {
  namespace err = boost::asio::error;
  struct Case {
    boost::system::error_code code;
    TroubleKind kind;
  };
  // The error category matters as much as the number. A truncated stream comes from Asio's SSL
  // stream errors yet counts as dropped, while a code from the SSL library's own category counts
  // as tls. WebSocket protocol errors count as rejected.
  const Case cases[] = {
      {err::connection_refused, TroubleKind::refused},
      {err::connection_reset, TroubleKind::dropped},
      {err::connection_aborted, TroubleKind::dropped},
      {err::broken_pipe, TroubleKind::dropped},
      {err::eof, TroubleKind::dropped},
      {err::timed_out, TroubleKind::timeout},
      {err::host_not_found, TroubleKind::unreachable},
      {err::network_unreachable, TroubleKind::unreachable},
      {boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory), TroubleKind::tls},
      {boost::asio::ssl::error::stream_truncated, TroubleKind::dropped},
      {boost::system::error_code(0x0A000086, boost::asio::error::get_ssl_category()), TroubleKind::tls},
      {boost::beast::websocket::error::bad_http_version, TroubleKind::rejected},
      {boost::beast::websocket::error::message_too_big, TroubleKind::rejected},
  };
  for (const Case& c : cases) {
    // With no HTTP status given, the detail is the error code's own message.
    auto [kind, detail] = classify(ConnectError{c.code, std::nullopt, std::nullopt});
    EXPECT_EQ(kind, c.kind) << c.code.message();
    EXPECT_EQ(detail, c.code.message());
  }
  // Once a status is known, the detail is built from it and its reason phrase instead of from the
  // Beast error text.
  auto [k404, d404] = classify(ConnectError{boost::beast::websocket::error::upgrade_declined, 404, std::nullopt});
  EXPECT_EQ(k404, TroubleKind::rejected);
  EXPECT_EQ(d404, "the server answered HTTP 404 Not Found");

  using core::auth::AuthError;
  // Both are network errors, and the kind follows from their text: "timed out" gives timeout, "no
  // connection" gives unreachable. An error answered by the service, here a 500, gives token. The
  // detail is the text meant for the user.
  EXPECT_EQ(token_trouble(AuthError::network("timed out")).first, TroubleKind::timeout);
  EXPECT_EQ(token_trouble(AuthError::network("no connection")).first, TroubleKind::unreachable);
  EXPECT_EQ(token_trouble(AuthError::service("server", "x", 500)).first, TroubleKind::token);
  EXPECT_EQ(token_trouble(AuthError::network("timed out")).second, AuthError::network("timed out").user_text());

  // Three forms of thrown value are covered: a std::exception gives its what(), a std::string
  // gives itself, and anything else, such as the int, gives a fixed text.
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("built"))), "built");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "an unknown panic");
  EXPECT_EQ(seconds_text(10s), "10s");
  // Whole seconds, cut and not rounded: 2500 ms reads "2s". Anything under a second therefore
  // reads "0s", which the idle time-out test relies on.
  EXPECT_EQ(seconds_text(2500ms), "2s");
}

// The session's wake: folded notifications, a deadline timer that is only re-armed for an earlier
// time, and a pool that can still be joined once the notifier is gone.
TEST(LinkTest, NotifierWakesOnceAndKeepsEveryDeadline) {
  using Clock = std::chrono::steady_clock;
  // The coroutine stays on one strand while notify() also comes from a plain thread outside the
  // pool, so the wake has to cross threads.
  boost::asio::thread_pool pool(2);
  auto strand = boost::asio::make_strand(pool.get_executor());
  // Filled in by the coroutine and checked on the test thread once the promise delivers it. second
  // starts out true because one unexpected wake is enough to clear it, whereas the other two flags
  // have to be earned.
  struct Seen {
    bool woken_far = false;
    bool folded = false;
    bool second = true;
    Clock::duration short_wait{};
  };
  std::promise<Seen> result;
  // Tells the waker thread that the notifier exists. The pointer is only good while the coroutine
  // is inside its inner scope, and the notified flag below is what holds the coroutine there until
  // the waker has finished its call.
  std::atomic<Notifier*> shared{nullptr};
  std::atomic<bool> notified{false};
  boost::asio::co_spawn(
      strand,
      [&]() -> boost::asio::awaitable<void> {
        Seen seen;
        {
          auto ex = co_await boost::asio::this_coro::executor;
          Notifier n(ex);
          shared = &n;
          // Woken from another thread long before a far deadline; the timer stays set for it.
          seen.woken_far = co_await n.wait_until(Clock::now() + 60s);
          // The waker is done with the notifier before it goes.
          for (int i = 0; i < 2000 && !notified.load(); ++i) co_await n.wait_until(Clock::now() + 5ms);
          // A hundred notifications with no wait in between must fold into one. The next wait uses
          // it up and returns true at once, far ahead of its 60 s deadline.
          for (int i = 0; i < 100; ++i) n.notify();
          seen.folded = co_await n.wait_until(Clock::now() + 60s);
          // No notification is left over: the next waits end at their own, earlier deadline.
          const auto start = Clock::now();
          const auto deadline = start + 100ms;
          // wait_until returns true for a notification and false for the deadline. If one of the
          // hundred were still pending, the first pass would return true early and clear second;
          // the loop then goes on waiting, so the measured time still covers the full 100 ms.
          while (Clock::now() < deadline) {
            const bool woken = co_await n.wait_until(deadline);
            if (woken) seen.second = false;
          }
          // Shows that the timer was set anew for the earlier deadline. Had it stayed on the 60 s
          // one, this would come out near a minute and break the 20 s limit checked below.
          seen.short_wait = Clock::now() - start;
        }
        // Set after the inner scope has closed, so the notifier is already destroyed when the test
        // thread sees the result. The join at the end then measures only what the notifier left
        // behind.
        result.set_value(seen);
      },
      boost::asio::detached);
  std::thread waker([&] {
    // The notifier lives until its wait of 60 s ends, and only this call ends it.
    for (int i = 0; i < 4000 && !shared.load(); ++i) std::this_thread::sleep_for(5ms);
    // Gives the coroutine time to suspend in its 60 s wait, since the pointer is published just
    // before that wait begins.
    std::this_thread::sleep_for(20ms);
    if (Notifier* n = shared.load()) n->notify();
    notified = true;
  });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  waker.join();
  const Seen seen = future.get();
  EXPECT_TRUE(seen.woken_far);
  EXPECT_TRUE(seen.folded);
  EXPECT_TRUE(seen.second);
  EXPECT_GE(seen.short_wait, 100ms);
  EXPECT_LT(seen.short_wait, 20s);
  // The far timer went with the notifier: nothing keeps the pool busy.
  const auto join_start = Clock::now();
  // join() returns when the pool has no outstanding work. A timer still pending for 60 s would
  // count as work and hold it for most of a minute, hence the 20 s limit.
  pool.join();
  EXPECT_LT(Clock::now() - join_start, 20s);
}

TEST(LinkTest, TlsSetUpOncePicksTheGroupsAndKeepsVerificationOn) {
  // The second call must change nothing and must not fail, because set-up can be asked for more
  // than once in a process.
  core::tls::install_provider();
  core::tls::install_provider();
  const auto groups = core::tls::groups();
  // Either list passes, so the test does not depend on which one the set-up settled on.
  EXPECT_TRUE(groups == core::tls::preferred_groups || groups == core::tls::classic_groups);
  auto ctx = core::tls::client_context();
  ASSERT_TRUE(ctx);
  // The verify mode is a set of bits, so the peer bit is tested alone and further flags would not
  // matter.
  EXPECT_NE(SSL_CTX_get_verify_mode((*ctx)->native_handle()) & SSL_VERIFY_PEER, 0);
  EXPECT_EQ(SSL_CTX_get_min_proto_version((*ctx)->native_handle()), TLS1_2_VERSION);
  // A CA file that cannot be read yields no context at all, not one with a different set of
  // authorities.
  EXPECT_FALSE(core::tls::client_context(std::filesystem::path("/nonexistent/ca.pem")));
}

TEST(LinkTest, HelloGoesOutFirstThenOnlineAndQueuedMessagesFollowInOrder) {
  LinkFixture f;
  auto& h = *f.make();
  // Queued while offline: they wait for hello_ok; the start of an ended problem is dropped.
  h.link.outgoing.push(protocol::AppMessage::UserMessage{"p1", "first", {}});
  // Placed between two user messages on purpose: dropping it must neither hold back "second" nor
  // change the order. Of the three queued messages two go out, which with the hello makes the
  // three frames expected below.
  h.link.outgoing.push(protocol::AppMessage::StartProblem{"gone", "never sent", std::nullopt, {}, {}, std::nullopt});
  h.link.outgoing.push(protocol::AppMessage::UserMessage{"p1", "second", {}});
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  auto& ws = f.service.websocket();
  ASSERT_TRUE(ws.wait_for([](auto& r) { return r.size() >= 3; }));
  auto got = ws.received();
  // The wait above accepts three or more; this exact count is what catches the dropped
  // StartProblem if it went out after all.
  ASSERT_EQ(got.size(), 3u);
  {
    // The hellos are recorded from the pool's threads, so they are read under the host's mutex.
    std::lock_guard lock(h.mu);
    ASSERT_EQ(h.hellos.size(), 1u);
    EXPECT_EQ(got[0].text, h.hellos[0]);  // byte for byte
  }
  EXPECT_EQ(got[1].json()["text"], "first");
  EXPECT_EQ(got[2].json()["text"], "second");
  EXPECT_EQ(h.link.outgoing.size(), 0u);
  // The upgrade carried the program's own User-Agent.
  auto upgrade = f.service.requests_to("/ws");
  ASSERT_FALSE(upgrade.empty());
  EXPECT_EQ(upgrade[0].header("user-agent"), "tovelo-desktop/0.4.4");
  // Sent while online, it goes out at once.
  h.link.outgoing.push(protocol::AppMessage::UserMessage{"p1", "third", {}});
  EXPECT_TRUE(ws.wait_for([](auto& r) { return r.size() >= 4; }));
}

// The service resets the link 100 ms into each session while messages are queued: whatever the socket had not
// delivered (no Pong confirmed it) goes out again after the next hello_ok, first in line, so
// nothing is lost and first arrivals keep the queue's order.
TEST(LinkTest, ResetsLoseNoQueuedMessage) {
  LinkFixture f;
  auto& h = *f.make();
  constexpr int kMessages = 300;
  f.start();
  // Read by the dropper both in its loop and inside its wait, so clearing it ends the thread soon
  // even when the link is not online at that moment.
  std::atomic<bool> more{true};
  std::thread dropper([&] {
    // Each session gets 100 ms online before its reset, however slow the machine is.
    while (more) {
      eventually([&] { return !more || online(h); }, 5s);
      std::this_thread::sleep_for(100ms);
      f.service.websocket().drop();
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    h.link.outgoing.push(protocol::AppMessage::UserMessage{"p1", std::to_string(i), {}});
    // A pause of 50 ms after every 30 messages spreads the 300 over about half a second, so the
    // pushing overlaps several resets instead of fitting into one session.
    if (i % 30 == 29) std::this_thread::sleep_for(50ms);
  }
  // Counts different numbers, not frames: a message whose delivery was never confirmed is sent
  // again and may arrive twice.
  auto distinct = [&] {
    std::set<int> got;
    for (auto& m : f.service.websocket().received_of_type("user_message")) got.insert(std::stoi(m["text"].get<std::string>()));
    return static_cast<int>(got.size());
  };
#if defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer every TLS handshake of the many reconnections is many times slower.
  constexpr auto kDeliveryLimit = 120s;
#else
  constexpr auto kDeliveryLimit = 20s;
#endif
  const bool all = eventually([&] { return distinct() == kMessages; }, kDeliveryLimit);
  // The dropper is stopped and joined before the ASSERT, which may leave the function. Destroying
  // a std::thread that is still joinable ends the whole program.
  more = false;
  dropper.join();
  ASSERT_TRUE(all) << distinct() << " of " << kMessages << " over " << f.service.websocket().upgrades() << " connections";
  // next is the lowest number not seen yet. Repeats are allowed, gaps are not: 0, 1, 2, 1, 2, 3
  // passes, while 0, 2 fails at 2 because 1 is still missing.
  int next = 0;
  for (auto& m : f.service.websocket().received_of_type("user_message")) {
    const int n = std::stoi(m["text"].get<std::string>());
    EXPECT_LE(n, next) << "message " << n << " came before " << next;
    if (n == next) ++next;
  }
  // Guards the test itself: without several reconnections, a perfect delivery would say nothing
  // about resets.
  EXPECT_GT(f.service.websocket().upgrades(), 3u);
}

TEST(LinkTest, PlainWebSocketOnLoopbackWorksToo) {
  ServiceDouble::Options o;
  o.tls = false;
  LinkFixture f(o);
  // Both ends go without TLS: the service through its option, the app by having no context. Plain
  // WebSocket is accepted here because the service is on loopback.
  f.make([&](ClientConfig& c) { c.tls.reset(); });
  f.start();
  EXPECT_TRUE(eventually([&] { return online(*f.host); }));
}

TEST(LinkTest, DropsAreRetriedWithDoublingWaitsAndResumeReplaysOnlyUnseenFrames) {
  LinkFixture f;
  auto& h = *f.make();
  auto& ws = f.service.websocket();
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  // The frames carry no seq of their own; the wait for last_seq 3 shows that they are numbered 1
  // to 3 on the way, so delta "0" has seq 1 and delta "2" has seq 3.
  for (int i = 0; i < 3; ++i)
    ws.send(json{{"type", "assistant_text"}, {"problem_id", "p1"}, {"message_id", "m1"}, {"delta", std::to_string(i)}, {"done", false}});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.mu);
    return h.last_seq == 3;
  }));
  // The service goes away for a while: every upgrade gets 503 until it is back.
  WebSocketApi::Knobs k;
  k.upgrade_status = 503;
  ws.set_knobs(k);
  // As if the app had seen only the first frame: the resume asks for what came after it.
  {
    // Must be changed before the drop, because the hello of a later connection takes its resume
    // point from here.
    std::lock_guard lock(h.mu);
    h.last_seq = 1;
  }
  ws.drop();
  ASSERT_TRUE(eventually([&] { return h.trouble() && h.trouble()->attempts >= 5; }));
  std::vector<std::uint64_t> waits;
  std::vector<std::uint32_t> attempts;
  // The same failure can appear in several recorded states. Only the first one with a new attempts
  // value and a known wait is kept, so waits holds one entry for each failure.
  for (auto& s : h.states())
    if (auto* c = std::get_if<ConnectionState::Connecting>(&s.value); c && c->trouble && c->trouble->next_try_in_ms &&
                                                                      (attempts.empty() || attempts.back() != c->trouble->attempts)) {
      waits.push_back(*c->trouble->next_try_in_ms);
      attempts.push_back(c->trouble->attempts);
    }
  ASSERT_GE(waits.size(), 5u);
  // A good session came first, so the waits start again at the first delay: 40, 80, 160, 320, 400 (cap).
  const std::vector<std::uint64_t> expected{40, 80, 160, 320, 400};
  // Only the first five are compared, since further tries may fail while the test is still
  // looking.
  EXPECT_EQ(std::vector<std::uint64_t>(waits.begin(), waits.begin() + 5), expected);
  // The count starts at 1 again together with the waits, because the session before the drop was a
  // good one.
  EXPECT_EQ(attempts.front(), 1u);
  EXPECT_EQ(h.trouble()->kind, TroubleKind::rejected);
  EXPECT_EQ(h.trouble()->detail, "the server answered HTTP 503 Service Unavailable");

  // Back: the app resumes with its last_seq and gets exactly the frames after it.
  ws.set_knobs({});
  ASSERT_TRUE(eventually([&] { return online(h); }));
  auto hellos = ws.received_of_type("hello");
  // Upgrades answered with 503 never get as far as a hello, so the last hello belongs to the
  // connection made after the service came back.
  ASSERT_GE(hellos.size(), 2u);
  EXPECT_EQ(hellos.back()["resume"], (json{{"problem_id", "p1"}, {"last_seq", 1}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(h.mu);
    return h.deltas.size() >= 5;
  }));
  std::lock_guard lock(h.mu);
  // The first three deltas come from the first session, the last two from the replay. Resuming
  // after seq 1 brings back seq 2 and 3, which are "1" and "2", and not "0".
  EXPECT_EQ(h.deltas, (std::vector<std::string>{"0", "1", "2", "1", "2"}));
}

// Each kind of trouble caused over real sockets.
TEST(LinkTest, TroubleKindsOverRealSockets) {
  // arrange prepares the service before the host exists; tweak then changes the client's settings.
  // Either may be left empty. An empty detail_part is found in every string, so that case checks
  // only the kind.
  struct Case {
    const char* name;
    TroubleKind kind;
    const char* detail_part;
    std::function<void(LinkFixture&)> arrange;
    std::function<void(ClientConfig&, LinkFixture&)> tweak;
  };
  const std::vector<Case> cases = {
      {"refused", TroubleKind::refused, "refused", {},
       [](ClientConfig& c, LinkFixture&) {
         // A port that was just free: nothing listens there.
         boost::asio::io_context io;
         // Port 0 lets the system choose a free one. The acceptor closes when the lambda returns,
         // so by the time the link connects nobody listens there and the system refuses.
         boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
         c.ws_url = "wss://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/ws";
       }},
      {"stalled TLS handshake", TroubleKind::timeout, "no answer within", [](LinkFixture& f) { f.service.stall_tls(true); },
       [](ClientConfig& c, LinkFixture&) { c.answer_timeout = 300ms; }},
      {"upgrade refused with 403", TroubleKind::rejected, "HTTP 403 Forbidden",
       [](LinkFixture& f) {
         WebSocketApi::Knobs k;
         k.upgrade_status = 403;
         f.service.websocket().set_knobs(k);
       },
       {}},
      {"untrusted authority", TroubleKind::tls, "certificate verify failed", {},
       [](ClientConfig& c, LinkFixture&) {
         tovelo_testing::TempDir dir;
         // A second authority that did not issue the service's certificate. The context is made
         // from its file while dir is still in scope, and the handshake must then fail on
         // verification.
         tovelo_testing::TestCa other;
         other.write_ca(dir / "other.pem");
         c.tls = *core::tls::client_context(dir / "other.pem");
       }},
      {"reset on upgrade", TroubleKind::dropped, "",
       [](LinkFixture& f) {
         WebSocketApi::Knobs k;
         k.reset_on_upgrade = true;
         f.service.websocket().set_knobs(k);
       },
       {}},
      {"silence before hello_ok", TroubleKind::timeout, "no answer to hello within",
       [](LinkFixture& f) {
         // Here connection and upgrade both succeed and only the answer to hello is missing, so
         // the same answer_timeout has to cover this later step as well.
         WebSocketApi::Knobs k;
         k.silent_before_hello_ok = true;
         f.service.websocket().set_knobs(k);
       },
       [](ClientConfig& c, LinkFixture&) { c.answer_timeout = 300ms; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    if (c.arrange) c.arrange(f);
    auto& h = *f.make([&](ClientConfig& cfg) {
      if (c.tweak) c.tweak(cfg, f);
    });
    f.start();
    ASSERT_TRUE(eventually([&] { return h.trouble().has_value(); }));
    auto t = *h.trouble();
    EXPECT_EQ(t.kind, c.kind) << t.detail.value_or("");
    EXPECT_NE(t.detail.value_or("").find(c.detail_part), std::string::npos) << t.detail.value_or("");
    EXPECT_EQ(t.attempts, 1u);
    // A trouble does not end the link: it stays connecting and goes on to the next try.
    EXPECT_EQ(h.word(), "connecting");
  }
}

TEST(LinkTest, WrongHostNameIsATlsTrouble) {
  ServiceDouble::Options o;
  // Only the name in the certificate is changed, so the trouble has to come from the host name
  // check and not from an unknown authority.
  o.cert_names = "DNS:service.example";
  LinkFixture f(o);
  auto& h = *f.make();
  f.start();
  ASSERT_TRUE(eventually([&] { return h.trouble().has_value(); }));
  EXPECT_EQ(h.trouble()->kind, TroubleKind::tls) << h.trouble()->detail.value_or("");
}

TEST(LinkTest, SessionEndsAreDroppedTroubles) {
  // act ends a session that is already online. detail is only the beginning of the expected text,
  // because "the connection failed: " is followed by the wording of the actual error.
  struct Case {
    const char* name;
    std::function<void(WebSocketApi&)> act;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"close with a code", [](WebSocketApi& ws) { ws.close(1001); }, "the server closed the connection"},
      {"close without a code", [](WebSocketApi& ws) { ws.close(std::nullopt); }, "the server closed the connection"},
      {"reset", [](WebSocketApi& ws) { ws.drop(); }, "the connection failed: "},
      {"message over the size limit", [](WebSocketApi& ws) { ws.send_raw(std::string(max_message_bytes + 1, 'x')); },
       "the connection failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    auto& h = *f.make();
    f.start();
    ASSERT_TRUE(eventually([&] { return online(h); }));
    // Neither binary frames nor frames the session does not understand end the link.
    auto& ws = f.service.websocket();
    // Frames on one connection arrive in order, so once the later text frames have been recorded,
    // this binary one has been dealt with too.
    ws.send_binary("\x01\x02");
    // Four texts that must not end the session: two objects in one frame, a repeated key, an
    // unknown type, and a seq of 2^63, one more than a signed 64-bit number can hold.
    ws.send_raw(R"({"type":"hello_ok"}{"type":"hello_ok"})");
    ws.send_raw(R"({"type":"problem_started","problem_id":"p","problem_id":"q","seq":1})");
    ws.send_raw(R"({"type":"no_such_type"})");
    ws.send_raw(R"({"type":"problem_started","problem_id":"p","seq":9223372036854775808})");
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(h.mu);
      return h.texts.size() >= 5;
    }));
    EXPECT_TRUE(online(h));
    c.act(ws);
    ASSERT_TRUE(eventually([&] { return h.trouble().has_value(); }));
    EXPECT_EQ(h.trouble()->kind, TroubleKind::dropped);
    EXPECT_TRUE(h.trouble()->detail->starts_with(c.detail)) << *h.trouble()->detail;
    // It comes back.
    EXPECT_TRUE(eventually([&] { return online(h); }));
  }
}

// The first hello is refused, the token is refreshed once, and the second hello is refused as
// well, which signs the user out. That makes two upgrades and one refresh; a further refresh would
// mean the loop keeps trying with tokens the service will not take.
TEST(LinkTest, UnauthorizedRefreshesOnceThenSignsOut) {
  LinkFixture f;
  WebSocketApi::Knobs k;
  k.hello_error = "unauthorized";
  f.service.websocket().set_knobs(k);
  auto& h = *f.make();
  f.start();
  ASSERT_TRUE(eventually([&] { return h.word() == "signed_out"; }));
  EXPECT_EQ(f.service.accounts().refreshes_accepted(), 1u);
  EXPECT_EQ(f.service.websocket().upgrades(), 2u);
  EXPECT_TRUE(eventually([&] { return !h.link.running.load(); }));
  // No wait came between the two tries.
  for (auto& s : h.states()) {
    if (auto* c = std::get_if<ConnectionState::Connecting>(&s.value)) {
      EXPECT_FALSE(c->trouble.has_value());
    }
  }
}

TEST(LinkTest, AppTooOldStaysBlockedWithNoNewTry) {
  LinkFixture f;
  WebSocketApi::Knobs k;
  k.hello_error = "app_too_old";
  f.service.websocket().set_knobs(k);
  auto& h = *f.make();
  f.start();
  ASSERT_TRUE(eventually([&] { return !h.link.running.load() && h.word() == "blocked"; }));
  // With first waits of 40 and 80 ms, a retry would have shown up well within 200 ms.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(f.service.websocket().upgrades(), 1u);
  EXPECT_EQ(h.word(), "blocked");
}

TEST(LinkTest, CrashesRestartWithDoublingWaitsThenTheLinkEndsCrashed) {
  LinkFixture f;
  auto& h = *f.make();
  // Five is the limit: each of the first four crashes is followed by a restart, and the fifth in a
  // row ends the link. Hence four waits, 40 to 320 ms, and a final trouble with no next try.
  h.crashes_left = 5;
  tovelo_common::log::Capture log;
  f.start();
  ASSERT_TRUE(eventually([&] { return !h.link.running.load(); }));
  auto end = h.connection();
  ASSERT_EQ(h.word(), "offline");
  auto t = *h.trouble();
  EXPECT_EQ(t.kind, TroubleKind::crashed);
  EXPECT_EQ(t.attempts, 5u);
  EXPECT_EQ(t.detail, "injected crash");
  EXPECT_FALSE(t.next_try_in_ms.has_value());
  std::vector<std::uint64_t> waits;
  for (auto& s : h.states())
    if (auto* c = std::get_if<ConnectionState::Connecting>(&s.value);
        c && c->trouble && c->trouble->kind == TroubleKind::crashed && c->trouble->next_try_in_ms)
      waits.push_back(*c->trouble->next_try_in_ms);
  // Each wait is shown once by the supervisor and carried into the next run's first try.
  std::vector<std::uint64_t> distinct;
  // Neighbouring equal values are merged, because one wait shows up in more than one state.
  for (auto w : waits)
    if (distinct.empty() || distinct.back() != w) distinct.push_back(w);
  EXPECT_EQ(distinct, (std::vector<std::uint64_t>{40, 80, 160, 320}));
  EXPECT_TRUE(log.contains(spdlog::level::err, log_target, "the connection loop crashed (5 in a row): injected crash"));
  // Nothing restarts until the next connect, which works again.
  f.start();
  // The injected crashes are used up by now, so the new start gets through to an online session.
  EXPECT_TRUE(eventually([&] { return online(h); }));
}

TEST(LinkTest, ACrashAfterALongRunCountsAsTheFirstInARow) {
  LinkFixture f;
  // A run longer than 100 ms resets the crash count, and the 150 ms hello delay makes each run
  // longer than that. All three crashes therefore count as number 1 with a 40 ms wait, instead of
  // 40, 80 and 160.
  auto& h = *f.make([](ClientConfig& c) { c.crash_reset_after = 100ms; });
  h.hello_delay = 150ms;
  h.crashes_left = 3;
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  for (auto& s : h.states())
    if (auto* c = std::get_if<ConnectionState::Connecting>(&s.value); c && c->trouble) {
      EXPECT_EQ(c->trouble->attempts, 1u);
      EXPECT_EQ(c->trouble->next_try_in_ms, 40u);
    }
}

TEST(LinkTest, ConnectCutsAWaitAndStopEndsEveryPhaseQuickly) {
  // A connect during a long wait starts the next try at once.
  {
    LinkFixture f;
    WebSocketApi::Knobs k;
    k.upgrade_status = 503;
    f.service.websocket().set_knobs(k);
    auto& h = *f.make([](ClientConfig& c) {
      // Neither the first delay nor the cap can run out during the test, so a new upgrade within
      // 500 ms can only come from the second connect.
      c.first_retry_delay = 30s;
      c.retry_cap = 30s;
    });
    f.start();
    ASSERT_TRUE(eventually([&] { return h.trouble().has_value(); }));
    // The trouble is published around the start of the wait; the pause lets the loop settle into
    // it before the upgrades are counted.
    std::this_thread::sleep_for(50ms);
    const auto before = f.service.websocket().upgrades();
    const auto asked = std::chrono::steady_clock::now();
    f.start();
    ASSERT_TRUE(eventually([&] { return f.service.websocket().upgrades() > before; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
    // The count of failures goes on.
    EXPECT_TRUE(eventually([&] { return h.trouble() && h.trouble()->attempts == 2; }));
  }
  struct Phase {
    const char* name;
    std::function<void(LinkFixture&)> arrange;
    std::function<bool(FakeHost&)> reached;
  };
  // One entry for each place where the loop can be suspended: the stalled handshake, the retry
  // wait and the open session. Stop has to reach it in all three.
  const std::vector<Phase> phases = {
      {"connect", [](LinkFixture& f) { f.service.stall_tls(true); },
       [](FakeHost& h) { return f_connecting_without_trouble(h); }},
      {"wait",
       [](LinkFixture& f) {
         WebSocketApi::Knobs k;
         k.upgrade_status = 503;
         f.service.websocket().set_knobs(k);
       },
       [](FakeHost& h) { return h.trouble().has_value(); }},
      {"session", {}, [](FakeHost& h) { return online(h); }},
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.name);
    LinkFixture f;
    if (p.arrange) p.arrange(f);
    auto& h = *f.make([](ClientConfig& c) {
      c.first_retry_delay = 30s;
      c.retry_cap = 30s;
      // Keeps the stalled handshake from timing out by itself, so that only the stop can end it.
      c.answer_timeout = 30s;
    });
    f.start();
    ASSERT_TRUE(eventually([&] { return p.reached(h); }));
    std::this_thread::sleep_for(50ms);
    const auto asked = std::chrono::steady_clock::now();
    h.link.stop.set(true);
    // A requested stop ends offline without a trouble, unlike the end after repeated crashes,
    // which is offline with one.
    ASSERT_TRUE(eventually([&] { return h.word() == "offline" && !h.trouble(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  }
}

TEST(LinkTest, ConnectRightAfterStopIsNotLost) {
  LinkFixture f;
  auto& h = *f.make();
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  // connect comes right behind the stop, with no wait for the supervisor to end, so each round may
  // catch it at a different point of winding down. Neither request may swallow the other.
  for (int i = 0; i < 20; ++i) {
    h.link.stop.set(true);
    f.start();
    ASSERT_TRUE(eventually([&] { return online(h) && h.link.running.load(); })) << "round " << i;
  }
}

TEST(LinkTest, IdleTimeOutFiresAndPingsPostponeIt) {
  LinkFixture f;
  WebSocketApi::Knobs k;
  // Turns off the pings the service double would send by itself, so only those sent below can
  // postpone the time-out.
  k.pings_after_hello = 0;
  f.service.websocket().set_knobs(k);
  auto& h = *f.make([](ClientConfig& c) { c.idle_timeout = 400ms; });
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  // Pings every 100 ms for a second keep the idle session up.
  for (int i = 0; i < 10; ++i) {
    // Ten pings 100 ms apart last a second, more than twice the 400 ms limit, so the session
    // survives only if a ping restarts the idle time.
    f.service.websocket().ping("p" + std::to_string(i));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(online(h)) << "ping " << i;
  }
  // Silence: the session ends as dropped.
  ASSERT_TRUE(eventually([&] { return h.trouble().has_value(); }, 5s));
  EXPECT_EQ(h.trouble()->kind, TroubleKind::dropped);
  // The 400 ms limit shows as 0s because the text counts whole seconds only.
  EXPECT_EQ(h.trouble()->detail, "nothing from the server for 0s");
}

TEST(LinkTest, ASecondLoopIsRefusedWithAWarning) {
  LinkFixture f;
  auto& h = *f.make();
  f.start();
  ASSERT_TRUE(eventually([&] { return online(h); }));
  tovelo_common::log::Capture log;
  const auto before = h.states().size();
  // Started directly, past connect, on the link whose loop is still running. The second loop has
  // to notice the first, warn and return.
  boost::asio::co_spawn(f.pools.tasks, connection_loop(f.host, h.link, std::nullopt), boost::asio::detached);
  ASSERT_TRUE(eventually([&] { return log.contains(spdlog::level::warn, log_target, "a connection loop still runs; not starting another"); }));
  // The refused loop publishes no state, so the running session and whoever watches it notice
  // nothing.
  EXPECT_EQ(h.states().size(), before);
}

}  // namespace
