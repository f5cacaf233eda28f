// The browser sign-in's loopback listener: judging requests, the exact answer, and real
// sockets against the waiting task.
#include <gtest/gtest.h>

#include <thread>

#include "app/core/auth/listener.hpp"
#include "app/core/language/language.hpp"
#include "app/core/words/words.hpp"
#include "sign_in_support.hpp"
#include "testing/fake_transport.hpp"
#include "testing/loopback_client.hpp"
#include "testing/memory_secret_store.hpp"

namespace {

using namespace core::auth;
using namespace std::chrono_literals;
using sign_in_test::Runtime;
using sign_in_test::WaitingAttempt;
using tovelo_testing::FakeTransport;
using tovelo_testing::LoopbackClient;
using tovelo_testing::MemorySecretStore;

// Tests the loopback listener at two levels. The first tests hand request text straight to
// answer_request, return_page and http_answer, so verdict, page and bytes are checked without a
// socket. The later ones build a Live, connect to its attempt's port, and read from attempt->sink
// what the listener passed on. Both levels share STATE, because a return counts only when its
// state parameter equals the one the attempt waits for. The page language is set outside these
// objects, so the test that switches to German switches back.
const std::string STATE = WaitingAttempt::STATE;

// Builds a complete head, closing empty line included. The target goes in as typed, so a case can
// carry dot segments, fragments or percent escapes.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(AuthListenerTest, RequestsAreJudgedByMethodPathStateAndQuery) {
  const std::string ok = "state=" + STATE;
  // 257 characters are refused as a code. Because the last code in a query wins, the same long
  // value followed by code=short is still accepted.
  const std::string long_code(257, 'c');
  struct Case {
    std::string head;
    std::uint16_t status;
    // Set only with status 200, and then it holds either a code or an error. If a query has both,
    // as in error=cancelled&code=z, the code wins.
    std::optional<Callback> callback;
  };
  using C = Callback::Code;
  using E = Callback::Error;
  // Method and path are judged first and give 404; a GET for /callback with a wrong state, or with
  // neither code nor error, gives 400. Error values are decoded, lower-cased, stripped and cut to
  // 32 characters: "Invalid%20Request!" becomes "invalidrequest", 40 Q become 32 q, and "%21%3F.."
  // leaves nothing, so "failed" stands in.
  const std::vector<Case> cases = {
      {get("/favicon.ico"), 404, {}},
      {"POST /callback?code=a&" + ok + " HTTP/1.1\r\n\r\n", 404, {}},
      {"get /callback?code=a&" + ok + " HTTP/1.1\r\n\r\n", 404, {}},
      {get("/Callback?code=a&" + ok), 404, {}},
      {get("/callback/?code=a&" + ok), 404, {}},
      {get("//callback?code=a&" + ok), 404, {}},
      {"GET\r\n\r\n", 404, {}},
      {"GET * HTTP/1.1\r\n\r\n", 404, {}},
      {"", 404, {}},
      {get("/x/../callback?code=a&" + ok), 200, Callback{C{"a"}}},
      {get("/x/%2E%2e/./callback?code=a&" + ok), 200, Callback{C{"a"}}},
      {get("/callback?code=a&" + ok + "#frag"), 200, Callback{C{"a"}}},
      // Unicode white space separates the pieces of the request line too.
      {"GET\xC2\xA0/callback?code=a&" + ok + " HTTP/1.1\r\n\r\n", 200, Callback{C{"a"}}},
      {get("/callback?code=a&" + ok), 200, Callback{C{"a"}}},
      {get("/callback?code=a&state=" + STATE + "x"), 400, {}},
      {get("/callback?code=a&state=" + STATE.substr(1)), 400, {}},
      {get("/callback?code=a"), 400, {}},
      {get("/callback?" + ok), 400, {}},
      {get("/callback?error=access_denied&" + ok), 200, Callback{E{"access_denied"}}},
      {get("/callback?error=Invalid%20Request!&" + ok), 200, Callback{E{"invalidrequest"}}},
      {get("/callback?error=" + std::string(40, 'Q') + "&" + ok), 200, Callback{E{std::string(32, 'q')}}},
      {get("/callback?error=%21%3F..&" + ok), 200, Callback{E{"failed"}}},
      {get("/callback?error=cancelled&" + ok), 200, Callback{E{"cancelled"}}},
      {get("/callback?error=cancelled&code=z&" + ok), 200, Callback{C{"z"}}},
      {get("/callback?code=one&code=two&" + ok), 200, Callback{C{"two"}}},
      {get("/callback?code=" + long_code + "&" + ok), 400, {}},
      {get("/callback?code=" + long_code + "&code=short&" + ok), 200, Callback{C{"short"}}},
      {get("/callback?code=a+b%2Bc&&other=1&" + ok), 200, Callback{C{"a b+c"}}},
      {get("/callback?code&" + ok), 200, Callback{C{""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto a = answer_request(c.head, STATE);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.callback, c.callback);
  }
}

TEST(AuthListenerTest, AnswerIsTheExactPageWithItsHeadersInOrder) {
  // The page text depends on the current language, so it is fixed before the answer is made.
  core::language::remember("en");
  const auto a = answer_request(get("/callback?code=a&state=" + STATE), STATE);
  const std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>Tovelo</title><style>body{margin:0;min-height:100vh;"
      "display:flex;align-items:center;justify-content:center;font-family:-apple-system,system-ui,sans-serif;"
      "background:#f5f5f7;color:#1d1d1f}main{max-width:28rem;padding:2rem;text-align:center}h1{font-size:1.25rem;"
      "margin:0 0 .5rem}p{margin:0;color:#6e6e73}</style></head><body><main><h1>You&#39;re signed in</h1><p>You can "
      "close this tab and go back to Tovelo.</p></main></body></html>";
  EXPECT_EQ(a.page, page);
  EXPECT_EQ(http_answer(a), "HTTP/1.1 200 OK\r\n"
                            "Content-Type: text/html; charset=utf-8\r\n"
                            "Content-Length: " + std::to_string(page.size()) + "\r\n"
                            "Cache-Control: no-store\r\n"
                            "Referrer-Policy: no-referrer\r\n"
                            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
                            "X-Content-Type-Options: nosniff\r\n"
                            "Connection: close\r\n\r\n" + page);
  EXPECT_TRUE(http_answer(answer_request(get("/x"), STATE)).starts_with("HTTP/1.1 404 Not Found\r\n"));
  // A bare /callback is a 400 and not a 404: the path matches, only the query is missing.
  EXPECT_TRUE(http_answer(answer_request(get("/callback"), STATE)).starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

TEST(AuthListenerTest, PagesShowTheCurrentLanguageAndNeverMarkup) {
  core::language::remember("de");
  const auto a = answer_request(get("/callback?error=cancelled&state=" + STATE), STATE);
  // Built while German is still current, because return_page takes just the two texts and gets the
  // lang attribute from the current language. After the switch back to English the pages could not
  // be equal.
  const std::string german = return_page(core::words::GERMAN[56], core::words::GERMAN[57]);
  core::language::remember("en");
  EXPECT_NE(a.page.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_EQ(a.page, german);
  EXPECT_NE(german, return_page(core::words::ENGLISH[56], core::words::ENGLISH[57]));

  const std::string page = return_page("<script>x</script>&", "\"'");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<h1>&lt;script&gt;x&lt;/script&gt;&amp;</h1><p>&quot;&#39;</p>"), std::string::npos);
  // What the request carried never reaches the page.
  const auto echoed = answer_request(get("/callback?error=%3Cimg%3E&code=%3Cb%3E&state=" + STATE), STATE);
  EXPECT_EQ(echoed.page.find("<b>"), std::string::npos);
  // Searched without angle brackets, so an escaped echo of the error value would be caught too.
  EXPECT_EQ(echoed.page.find("img"), std::string::npos);
}

// The unequal pairs differ in the last byte, in the first byte and in length. "ab" is a prefix of
// "abc", so comparing just the shared length would wrongly accept it.
TEST(AuthListenerTest, StatesCompareByEveryByte) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "xbc"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

// ---- over real sockets, with the waiting task accepting ----

struct Live {
  // Members are destroyed in reverse order, so the runtime outlives the attempt that is built on
  // it.
  Runtime rt;
  std::shared_ptr<FakeTransport::Shared> net = std::make_shared<FakeTransport::Shared>();
  std::shared_ptr<Auth> auth = std::make_shared<Auth>(std::make_unique<MemorySecretStore>(),
                                                      std::make_unique<FakeTransport>(net));
  // Optional so that the constructor can build it last, from finished members, and the destructor
  // can end it first.
  std::optional<WaitingAttempt> attempt;
  // A test can pass a short read time-out to see idle connections dropped without a long wait.
  explicit Live(std::chrono::milliseconds read_timeout = CALLBACK_READ_TIMEOUT) { attempt.emplace(rt, auth, read_timeout); }
  ~Live() { attempt.reset(); }
  std::uint16_t port() const { return attempt->port; }
};

TEST(AuthListenerTest, HeadSplitAcrossReadsIsRecognised) {
  Live live;
  LoopbackClient c(live.port());
  ASSERT_TRUE(c.connected());
  const std::string head = get("/callback?code=a&state=" + STATE);
  // The empty line arrives in two pieces, each its own read.
  ASSERT_TRUE(c.send(head.substr(0, head.size() - 3)));
  // Without the pause the pieces could reach the listener in a single read. The head ends in
  // \r\n\r\n: the first piece stops after the first \r, the second is \n\r, the third the last \n.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.send(head.substr(head.size() - 3, 2)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.send(head.substr(head.size() - 1)));
  auto got = c.read_all(10s);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << got.bytes;
  EXPECT_TRUE(live.attempt->sink->returned(10s));
}

TEST(AuthListenerTest, OversizedOrIncompleteHeadsAreDroppedWithoutAnswer) {
  Live live(300ms);
  {
    LoopbackClient c(live.port());
    ASSERT_TRUE(c.connected());
    // The request line alone would be a good return, but the empty line that ends the head never
    // comes, so it must not be acted on.
    c.send("GET /callback?code=a&state=" + STATE + " HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p'));
    auto got = c.read_all(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
  }
  {
    // Idle past the read time-out.
    LoopbackClient c(live.port());
    ASSERT_TRUE(c.connected());
    c.send("GET /callback?code=a");
    const auto start = std::chrono::steady_clock::now();
    auto got = c.read_all(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
    // A little under the 300 ms time-out, because the clock here starts after the connection was
    // opened and the bytes were sent.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  }
  {
    // Closed by the peer half-way.
    LoopbackClient c(live.port());
    ASSERT_TRUE(c.connected());
    c.send("GET /callback?code=a&state=" + STATE);
  }
  // Nothing signals that an event did not happen, so the listener gets time to notice the close
  // before the sink is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(live.attempt->sink->events().empty());
  // The wait goes on: a good return still arrives.
  auto ok = tovelo_testing::http_get(live.port(), "/callback?code=a&state=" + STATE);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200u);
}

TEST(AuthListenerTest, StrayRequestsChangeNothingAndTheFirstGoodReturnClosesTheListener) {
  Live live;
  auto stray = tovelo_testing::http_exchange(live.port(), "POST /callback?code=a&state=" + STATE +
                                                              " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->status, 404u);
  // The announced length must match the body on refusals too, not just on the good answer.
  EXPECT_NE(stray->head.find("Content-Length: " + std::to_string(stray->body.size()) + "\r\n"), std::string::npos);
  auto wrong = tovelo_testing::http_get(live.port(), "/callback?code=a&state=nope");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(live.attempt->sink->events().empty());

  auto good = tovelo_testing::http_get(live.port(), "/x/../callback?code=a&state=" + STATE);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200u);
  EXPECT_TRUE(live.attempt->sink->returned(10s));
  bool refused = false;
  // The listener closes some time after the return is reported, so new connections are tried for
  // up to 100 x 20 ms = 2 s.
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !LoopbackClient(live.port()).connected();
    if (!refused) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused);
}

TEST(AuthListenerTest, IdleConnectionsDoNotDelayAGoodReturn) {
  Live live;
  // Holding the clients here keeps the connections open until the test ends.
  std::vector<std::unique_ptr<LoopbackClient>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<LoopbackClient>(live.port()));
    ASSERT_TRUE(idle.back()->connected());
    // Half the connections stop in the middle of a request line and half say nothing, so both
    // kinds of waiting are present. Served one after another, they would hold up the good return
    // far beyond its 8 s.
    if (i % 2 == 0) idle.back()->send("GET /call");
  }
  const auto start = std::chrono::steady_clock::now();
  auto good = tovelo_testing::http_get(live.port(), "/callback?code=a&state=" + STATE, 8s);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200u);
  // Well inside the idle connections' own 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  EXPECT_TRUE(live.attempt->sink->returned(5s));
}

}  // namespace
