// Sign-in over real loopback HTTPS against the service double.
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/device.hpp"
#include "app/core/auth/http_transport.hpp"
#include "app/core/time/time.hpp"
#include "common/encoding/base64.hpp"
#include "common/log/log.hpp"
#include "testing/memory_secret_store.hpp"
#include "testing/service_double/service_double.hpp"

namespace {

using namespace core::auth;
using tovelo_testing::HttpReply;
using tovelo_testing::MemorySecretStore;
using tovelo_testing::ServiceDouble;
namespace json = tovelo_common::json;

// Wall-clock time in milliseconds since the Unix epoch, because a session's expiry is an absolute
// date shared with the service. Elapsed times in the timeout tests use steady_clock instead, which
// clock adjustments can't move.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Adds the double's own CA to the trusted ones. Without it the TLS handshake fails and every
// exchange over https ends in "no connection".
HttpTransport::Options trusting(const ServiceDouble& service) {
  HttpTransport::Options o;
  o.extra_ca_file = service.ca_file();
  return o;
}

// A service together with the secret storage of one device. Declare it before the Auth objects it
// makes, so that they are destroyed while the service is still running.
struct Signed {
  ServiceDouble service;
  // Held outside any store, so what one Auth saves is still there for a later Auth built over the
  // same state. Tests use this to imitate a restart.
  std::shared_ptr<MemorySecretStore::State> keychain = std::make_shared<MemorySecretStore::State>();

  std::unique_ptr<Auth> make() {
    return std::make_unique<Auth>(std::make_unique<MemorySecretStore>(keychain),
                                  std::make_unique<HttpTransport>(service.base_url(), trusting(service)));
  }
  // A device with a session on the service that expires `in_ms` from now.
  std::string sign_in(Auth& auth, std::int64_t in_ms) {
    // The checks here are EXPECT because ASSERT returns without a value, which does not compile in
    // a function returning a string.
    auto id = auth.identity();
    EXPECT_TRUE(id);
    auto key = signing_key(*id);
    const std::string pub = tovelo_common::encoding::base64_encode(key->public_key);
    const std::int64_t expires = now_ms() + in_ms;
    // The session is planted straight in the service's accounts, skipping the mailed code. The
    // same token and expiry then go to start_session, so both sides agree on when the session
    // ends.
    const std::string token = service.accounts().add_session("ada@example.com", id->device_id, pub, expires);
    // The object has the shape of a verify-code answer: VerifiedSignInSurvivesARestart passes that
    // answer's body to the same call.
    auto started = auth.start_session(
        *id, json::Value{{"user", {{"email", "ada@example.com"}}}, {"token", token}, {"expires_at", core::time::iso8601(expires)}});
    EXPECT_TRUE(started);
    return token;
  }
};

TEST(AuthHttpTest, ExchangesCarryTheirHeadersAndPaths) {
  ServiceDouble service;
  // The three extra slashes must all be dropped from the base, otherwise the targets checked below
  // would not start with a single "/api/".
  HttpTransport transport(service.base_url() + "///", trusting(service));
  EXPECT_EQ(transport.base(), service.base_url());

  auto posted = transport.send(post("/auth/request-code", json::Value{{"email", "ada@example.com"}}));
  ASSERT_TRUE(posted) << posted.error().user_text();
  EXPECT_EQ(posted->status, 204);
  EXPECT_TRUE(posted->body.is_null());
  // The service doesn't know this token, so it answers 401. That still counts as a successful
  // exchange: send() fails only when no usable answer arrives, and the status is left for the
  // caller to judge.
  auto got = transport.send(Request{Method::Get, "/me/identities", std::nullopt, "tok-x"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 401);
  EXPECT_EQ(got->body["error"], "unauthorized");
  // Only completion matters here. The request has neither body nor token, to show below that a
  // DELETE gets no content-type.
  ASSERT_TRUE(transport.send(Request{Method::Delete, "/me", std::nullopt, std::nullopt}));

  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/auth/request-code");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"email":"ada@example.com"})");
  EXPECT_FALSE(reqs[0].header("authorization"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-x");
  EXPECT_FALSE(reqs[1].header("content-type"));
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_FALSE(reqs[2].header("content-type"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("user-agent"), "tovelo-desktop/0.4.4");
    EXPECT_EQ(r.header("accept-language"), "en");
  }
  // One connection serves them all.
  EXPECT_EQ(reqs[0].connection, reqs[2].connection);
  EXPECT_EQ(service.accounts().mailed_to(), std::vector<std::string>{"ada@example.com"});
}

TEST(AuthHttpTest, AnswersAreReadWhateverTheirBody) {
  ServiceDouble service;
  // Replies scripted for one route are used up in order, one per request, so the first GET gets
  // the HTML page and the second the Latin-1 JSON.
  service.script("GET", "/api/auth/providers", HttpReply::text(500, "<html>down</html>", "text/html"));
  service.script("GET", "/api/auth/providers",
                 HttpReply::text(200, "{\"name\":\"Jos\xE9\"}", "application/json; charset=ISO-8859-1"));
  HttpTransport transport(service.base_url(), trusting(service));
  auto html = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
  ASSERT_TRUE(html);
  EXPECT_EQ(html->status, 500);
  EXPECT_TRUE(html->body.is_null());
  // An HTML body is read as null, so there is no error code or message to take from it. The code
  // stays empty and the text is the general one for a server failure.
  EXPECT_EQ(server_error(*html), AuthError::service("", "The server had a problem. Try again in a minute.", 500));
  auto latin = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
  ASSERT_TRUE(latin);
  // The single byte E9 is "é" in ISO-8859-1. The declared charset makes the transport convert it
  // to the UTF-8 pair C3 A9 before parsing.
  EXPECT_EQ(latin->body["name"], "Jos\xC3\xA9");
}

TEST(AuthHttpTest, AnInvalidByteInAUtf8AnswerKeepsTheServicesMessage) {
  ServiceDouble service;
  // The same bytes are sent with and without a charset, since JSON without one is read as UTF-8
  // too. In UTF-8, E9 opens a three-byte sequence, but a space follows, so the byte is invalid.
  for (const char* type : {"application/json; charset=utf-8", "application/json"})
    service.script("GET", "/api/auth/providers",
                   HttpReply::text(400, "{\"error\":\"bad\",\"message\":\"Caf\xE9 closed\"}", type));
  HttpTransport transport(service.base_url(), trusting(service));
  for (int i = 0; i < 2; ++i) {
    auto r = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
    ASSERT_TRUE(r);
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the rest of the answer
    // survives. A strict parse would have lost both the code "bad" and the message.
    EXPECT_EQ(server_error(*r), AuthError::service("bad", "Caf\xEF\xBF\xBD closed", 400)) << i;
  }
}

TEST(AuthHttpTest, AnswerBodiesAreCapped) {
  ServiceDouble service;
  // A JSON string that makes the body exactly the cap, then one byte more.
  const std::string at_cap = "\"" + std::string(MAX_ANSWER_BYTES - 2, 'a') + "\"";
  service.script("GET", "/api/auth/providers", HttpReply::text(200, at_cap, "application/json"));
  // A trailing space is legal JSON whitespace, so this body differs from the accepted one only in
  // length and a refusal can only come from the cap.
  service.script("GET", "/api/auth/providers", HttpReply::text(200, at_cap + " ", "application/json"));
  HttpTransport transport(service.base_url(), trusting(service));
  auto fits = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
  ASSERT_TRUE(fits) << fits.error().user_text();
  // The parsed string is two bytes shorter than the body because the quotes are not part of it.
  EXPECT_EQ(fits->body.get_ref<const std::string&>().size(), MAX_ANSWER_BYTES - 2);
  auto over = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AuthError::network("request failed"));
}

TEST(AuthHttpTest, VerifiedSignInSurvivesARestart) {
  ServiceDouble service;
  auto keychain = std::make_shared<MemorySecretStore::State>();
  std::string device_id;
  {
    // This Auth lives in its own block so that it is gone before the second one opens the same
    // keychain. Only what was saved there can carry over.
    Auth auth(std::make_unique<MemorySecretStore>(keychain),
              std::make_unique<HttpTransport>(service.base_url(), trusting(service)));
    auto id = auth.identity();
    ASSERT_TRUE(id);
    device_id = id->device_id;
    auto key = signing_key(*id);
    ASSERT_TRUE(key);
    DeviceDetails details{16, "MacBookPro18,3", "14.2.1", "Apple M1 Pro", std::nullopt};
    ASSERT_EQ(auth.transport().send(post("/auth/request-code", json::Value{{"email", "ada@example.com"}}))->status, 204);
    // The device block hands the service the public key made from this identity. The service keeps
    // it with the device, which the check on the stored key confirms.
    auto verified = auth.transport().send(post(
        "/auth/verify-code", json::Value{{"email", "ada@example.com"},
                                         {"code", "123456"},
                                         {"device", device_block(id->device_id, key->public_key, details)}}));
    ASSERT_TRUE(verified);
    ASSERT_EQ(verified->status, 200);
    auto started = auth.start_session(*id, verified->body);
    ASSERT_TRUE(started) << started.error().user_text();
    EXPECT_EQ(started->first, "ada@example.com");
    EXPECT_EQ(service.accounts().device(device_id)->public_key,
              tovelo_common::encoding::base64_encode(key->public_key));
  }
  Auth restarted(std::make_unique<MemorySecretStore>(keychain),
                 std::make_unique<HttpTransport>(service.base_url(), trusting(service)));
  auto state = restarted.state();
  ASSERT_TRUE(state);
  // The extra parentheses keep the comma inside the braces from being taken as a separator between
  // macro arguments.
  EXPECT_EQ(*state, (AuthState{AuthState::SignedIn{"ada@example.com", device_id}}));
  // Counted after state() and before fresh_token(), so any difference would be a request made by
  // fresh_token() itself.
  const auto before = service.requests().size();
  auto token = restarted.fresh_token();
  // Two layers are checked: the outer one is false on an error, the inner one is empty when there
  // is no token to give.
  ASSERT_TRUE(token && *token);
  EXPECT_TRUE(service.accounts().token(**token));
  EXPECT_EQ(service.requests().size(), before);  // a 30-day token needs no refresh
  auto ids = restarted.authorized(Method::Get, "/me/identities", std::nullopt);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->status, 200);
  EXPECT_EQ(ids->body["identities"][0]["email"], "ada@example.com");
}

TEST(AuthHttpTest, RefreshIsSignedAndAccepted) {
  Signed s;
  auto auth = s.make();
  // 3'600'000 ms is one hour. That is near enough to expiry for fresh_token() to refresh first,
  // while a token with 30 days left is returned as it is.
  const std::string old = s.sign_in(*auth, 3'600'000);
  auto token = auth->fresh_token();
  ASSERT_TRUE(token) << token.error().user_text();
  ASSERT_TRUE(*token);
  EXPECT_NE(**token, old);
  EXPECT_EQ(s.service.accounts().refreshes_accepted(), 1u);
  // An accepted refresh replaces the session on the service, so the old token stops working. The
  // new one must therefore be in the store as well, which is checked next.
  EXPECT_FALSE(s.service.accounts().token(old));
  EXPECT_EQ(s.service.accounts().token(**token)->email, "ada@example.com");
  auto stored = **auth->load();
  EXPECT_EQ(stored.session->token, **token);
  EXPECT_EQ(stored.session->email, "ada@example.com");
  // The new token is good for 30 days: no second refresh.
  EXPECT_EQ(*auth->fresh_token(), token.value());
  EXPECT_EQ(s.service.requests_to("/api/auth/refresh").size(), 1u);
}

TEST(AuthHttpTest, ServiceRefusesReplayedAndStaleRefreshes) {
  Signed s;
  auto auth = s.make();
  s.sign_in(*auth, 3'600'000);
  ASSERT_TRUE(auth->refresh());
  // Keeps the exact signed body of a refresh the service has already accepted.
  const std::string replay = s.service.requests_to("/api/auth/refresh").back().body;
  // A bare transport is needed to send those bytes again unchanged, since going through auth would
  // produce a new signed request.
  HttpTransport raw(s.service.base_url(), trusting(s.service));
  auto again = raw.send(post("/auth/refresh", json::Value::parse(replay)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(again->body["error"], "nonce_reused");

  // Puts the service's clock ten minutes (600'000 ms) ahead while this side keeps real time, so a
  // newly signed refresh already looks too old when it arrives.
  s.service.accounts().set_now_ms(now_ms() + 10 * 60 * 1000);
  auto stale = auth->refresh();
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), AuthError::signed_out());
  // The three are the accepted refresh, the replay and the stale one. A refused refresh is not
  // sent again.
  EXPECT_EQ(s.service.requests_to("/api/auth/refresh").size(), 3u);
}

TEST(AuthHttpTest, RefusedRefreshClearsTheSessionAndAPassingFailureKeepsIt) {
  {
    Signed s;
    auto auth = s.make();
    s.sign_in(*auth, 3'600'000);
    s.service.script("POST", "/api/auth/refresh", HttpReply::json(401, {{"error", "signed_out"}}));
    auto t = auth->fresh_token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().user_text(), "Please sign in again.");
    EXPECT_FALSE(auth->state()->signed_in());
    // A second Auth over the same keychain shows that the session was removed from the store and
    // not just from the first object's memory.
    Auth restarted(std::make_unique<MemorySecretStore>(s.keychain), std::make_unique<HttpTransport>(s.service.base_url(), trusting(s.service)));
    EXPECT_FALSE(restarted.state()->signed_in());
    // Only the session is cleared. The device identity stays, so a later sign-in can go on using
    // it.
    EXPECT_TRUE(restarted.load().value()->device_id.size() == 36);
  }
  {
    Signed s;
    auto auth = s.make();
    const std::string old = s.sign_in(*auth, 3'600'000);
    // A 503 says nothing about whether the session is valid, so unlike the 401 above it must leave
    // the stored token alone. The scripted reply serves one request, and the retry below gets the
    // service's normal answer.
    s.service.script("POST", "/api/auth/refresh", HttpReply::empty(503));
    auto t = auth->fresh_token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), AuthError::service("", "The server had a problem. Try again in a minute.", 503));
    EXPECT_EQ(auth->load().value()->session->token, old);
    // The next call tries again and succeeds.
    auto retried = auth->fresh_token();
    ASSERT_TRUE(retried && *retried);
    EXPECT_NE(**retried, old);
  }
}

// How far past its limit a timed-out exchange may end: a loaded machine adds a little, and
// ThreadSanitizer slows every TLS handshake many times over.
#if defined(__SANITIZE_THREAD__)
constexpr auto kTimeSlack = std::chrono::milliseconds(1500);
#else
// With the 300 ms limit below, an ordinary build must finish within 400 ms and a ThreadSanitizer
// build within 1800 ms.
constexpr auto kTimeSlack = std::chrono::milliseconds(100);
#endif

TEST(AuthHttpTest, StalledServerTimesOut) {
  ServiceDouble service;
  service.script("POST", "/api/auth/refresh", HttpReply::stalled());
  HttpTransport::Options o = trusting(service);
  o.timeout = std::chrono::milliseconds(300);
  HttpTransport transport(service.base_url(), o);
  const auto start = std::chrono::steady_clock::now();
  auto r = transport.send(post("/auth/refresh", json::Value::object()));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AuthError::network("timed out"));
  EXPECT_EQ(r.error().user_text(), "Can't reach the Tovelo server (timed out).");
  // The lower bound shows that the limit itself ended the exchange; a quick failure of another
  // kind would return sooner.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LE(took, std::chrono::milliseconds(300) + kTimeSlack);
}

TEST(AuthHttpTest, AnExchangeMayTakeTwentySecondsByDefault) {
  ServiceDouble service;
  service.script("POST", "/api/auth/refresh", HttpReply::stalled());
  // Zero and negative limits fall back to the default. libcurl takes a zero timeout as no limit at
  // all, so passing it on would let a stalled server block the caller.
  for (auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(-5)}) {
    HttpTransport::Options o = trusting(service);
    o.timeout = timeout;
    EXPECT_EQ(HttpTransport(service.base_url(), o).options().timeout, std::chrono::seconds(20));
  }
  // No timeout is set here, so this part really waits out the twenty seconds.
  HttpTransport transport(service.base_url(), trusting(service));
  const auto start = std::chrono::steady_clock::now();
  auto r = transport.send(post("/auth/refresh", json::Value::object()));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AuthError::network("timed out"));
  EXPECT_GE(took, std::chrono::seconds(20));
  EXPECT_LE(took, std::chrono::seconds(22));
}

TEST(AuthHttpTest, UntrustedCertificateGivesNoConnection) {
  ServiceDouble service;
  tovelo_testing::TempDir dir;
  tovelo_testing::TestCa other;
  other.write_ca(dir / "other.pem");
  HttpTransport::Options wrong_ca;
  wrong_ca.extra_ca_file = dir / "other.pem";
  // The null entry stands for default options with no extra CA; the other trusts a CA that did not
  // sign this service's certificate. Both must fail in the same way.
  for (auto* options : {static_cast<HttpTransport::Options*>(nullptr), &wrong_ca}) {
    HttpTransport transport(service.base_url(), options ? *options : HttpTransport::Options{});
    auto r = transport.send(post("/auth/request-code", json::Value{{"email", "a@b"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AuthError::network("no connection"));
    EXPECT_EQ(r.error().user_text(), "Can't reach the Tovelo server (no connection).");
  }
  // The handshake fails before any HTTP is sent, so the service has no request to record.
  EXPECT_TRUE(service.requests().empty());
  // Nothing listening at all is no connection either.
  std::string closed;
  {
    // The double stops at the end of this block, leaving an address where nothing listens any
    // more.
    ServiceDouble gone;
    closed = gone.base_url();
  }
  auto r = HttpTransport(closed).send(post("/auth/request-code", json::Value::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AuthError::network("no connection"));
}

TEST(AuthHttpTest, ConcurrentFreshTokenCallsSendOneRefresh) {
  Signed s;
  auto auth = s.make();
  s.sign_in(*auth, 3'600'000);
  std::promise<void> release;
  // Keeps the refresh unanswered until the promise is set, so the other callers arrive while it is
  // still under way.
  s.service.hold("POST", "/api/auth/refresh", release.get_future().share());

  constexpr int N = 8;
  // Lines the threads up so that they call fresh_token() together. It needs all N to arrive, which
  // is why each call is launched with std::launch::async: deferred calls would not start until
  // get() and would block there.
  std::latch start(N);
  std::vector<std::future<std::expected<std::optional<std::string>, AuthError>>> calls;
  for (int i = 0; i < N; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return auth->fresh_token();
    }));
  const std::size_t before = s.service.requests().size();
  ASSERT_TRUE(s.service.wait_for_requests(before + 1));
  // The held refresh is the barrier: callers that did not join it would each send their own, and
  // the double lets them all through at once as soon as they have. Joined callers send nothing, so
  // the wait ends at its bound with one request in.
  EXPECT_FALSE(s.service.wait_for_requests(before + N, std::chrono::seconds(2)));
  // Must come before the get() calls below, which would otherwise wait on a refresh that is still
  // held.
  release.set_value();
  std::optional<std::string> first;
  for (auto& c : calls) {
    auto t = c.get();
    ASSERT_TRUE(t) << t.error().user_text();
    ASSERT_TRUE(*t);
    // The first result is the reference: the callers that joined must get the very token the
    // single refresh brought back.
    if (!first) first = **t;
    EXPECT_EQ(**t, *first);
  }
  EXPECT_EQ(s.service.requests_to("/api/auth/refresh").size(), 1u);
  EXPECT_EQ(s.service.accounts().refreshes_accepted(), 1u);
}

TEST(AuthHttpTest, PlainHttpOnlyForThisComputer) {
  ServiceDouble plain(ServiceDouble::Options{.tls = false});
  HttpTransport transport(plain.base_url());
  EXPECT_EQ(transport.base(), plain.base_url());
  auto r = transport.send(Request{Method::Get, "/auth/providers", std::nullopt, std::nullopt});
  ASSERT_TRUE(r) << r.error().user_text();
  EXPECT_EQ(r->body["providers"].size(), 3u);

  // Plain http is kept for loopback hosts, https for any host, and the scheme's case doesn't
  // matter. service_base returns the text unchanged, trailing slash included; trimming slashes is
  // left to HttpTransport.
  for (const char* kept : {"http://localhost:8080", "http://127.0.0.2:1", "http://[::1]:9/", "https://api.example.com",
                           "https://203.0.113.9", "HTTPS://api.example.com/base/"})
    EXPECT_EQ(service_base(kept), kept);
  EXPECT_EQ(service_base(std::nullopt), BUILT_IN_BASE);
  struct Refused {
    const char* address;
    const char* logged;  // how the warning shows it
  };
  const Refused refused[] = {
      {"http://api.example.com", "http://api.example.com"},
      {"HTTP://10.0.0.1:8080", "HTTP://10.0.0.1:8080"},
      {"http://localhost.example.com", "http://localhost.example.com"},
      // No scheme: curl would guess http.
      {"192.0.2.2:18081", "192.0.2.2:18081"},
      {"api.tovelo.app", "api.tovelo.app"},
      // Not a URL the parser reads.
      {"http://exa mple.com", "http://exa mple.com"},
      {"http://127.0.0.1\\@192.0.2.2", "http://***@192.0.2.2"},
      {"https:api.example.com", "https:api.example.com"},
      {"ftp://127.0.0.1/", "ftp://127.0.0.1/"},
      // The user-info never reaches the log.
      {"http://user:pw@192.0.2.2/x", "http://***@192.0.2.2/x"},
      {"http://user:pw@localhost.example.com", "http://***@localhost.example.com"},
      {"user:pw@192.0.2.2", "***@192.0.2.2"},
  };
  for (const auto& c : refused) {
    // A new capture for each address, so the count of exactly one warning belongs to that address
    // alone.
    tovelo_common::log::Capture capture;
    EXPECT_EQ(service_base(c.address), BUILT_IN_BASE) << c.address;
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.address;
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    // The space before and the colon after pin down the whole address, so a partly masked or
    // longer form would not match.
    EXPECT_NE(lines[0].text.find(std::string(" ") + c.logged + ":"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find("pw"), std::string::npos) << lines[0].text;
  }
  // The constructor applies the same rule as service_base, so a refused address can't get in by
  // being passed directly.
  EXPECT_EQ(HttpTransport("http://api.example.com/").base(), BUILT_IN_BASE);
}

TEST(AuthHttpTest, AnAddressWithoutSchemeNeverCarriesTheToken) {
  // A plain listener on this computer, addressed without a scheme: curl would guess http.
  ServiceDouble plain(ServiceDouble::Options{.tls = false});
  const std::string bare = plain.base_url().substr(std::string_view("http://").size());
  // The request goes to the built-in base and its result is ignored, so the short limit only keeps
  // the test from waiting long on the network.
  HttpTransport transport(bare, HttpTransport::Options{.timeout = std::chrono::seconds(2), .extra_ca_file = std::nullopt});
  EXPECT_EQ(transport.base(), BUILT_IN_BASE);
  (void)transport.send(Request{Method::Get, "/me", std::nullopt, "tok-secret"});
  EXPECT_TRUE(plain.requests().empty());
}

TEST(AuthHttpTest, NoLogLineHoldsAToken) {
  Signed s;
  // Capturing starts before the Auth exists, so lines written during sign-in are checked too.
  tovelo_common::log::Capture capture;
  auto auth = s.make();
  const std::string first = s.sign_in(*auth, 3'600'000);
  auto refreshed = auth->fresh_token();
  ASSERT_TRUE(refreshed && *refreshed);
  ASSERT_TRUE(auth->authorized(Method::Get, "/me/identities", std::nullopt));
  // A refused refresh is added so that the lines logged on failure are covered as well as those on
  // success.
  s.service.script("POST", "/api/auth/refresh", HttpReply::json(401, {{"error", "signed_out"}}));
  EXPECT_FALSE(auth->refresh());
  const auto lines = capture.lines();
  // With no lines at all the loop below would pass without checking anything.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const std::string& token : {first, **refreshed}) EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    // Catches a logged authorization header even if its token were shortened or masked.
    EXPECT_EQ(line.text.find("Bearer"), std::string::npos) << line.text;
  }
}

TEST(AuthHttpTest, HeaderValuesThatWouldSplitARequestAreRefused) {
  ServiceDouble service;
  HttpTransport transport(service.base_url(), trusting(service));
  // CR LF ends a header line, so sent as it is this token would add a second header named
  // X-Injected. The transport refuses the value before sending, which is why the service sees no
  // request.
  auto r = transport.send(Request{Method::Get, "/me", std::nullopt, "tok\r\nX-Injected: 1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AuthError::network("request failed"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace

