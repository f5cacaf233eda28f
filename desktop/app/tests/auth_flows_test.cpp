// Sign-in flows end to end against the service double over HTTPS with the test authority:
// e-mail codes, the browser sign-in through a fake browser and the real loopback listener,
// identities, sign-out and account deletion.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/core/app_core/core.hpp"
#include "app/core/auth/account.hpp"
#include "app/core/auth/browser.hpp"
#include "app/core/auth/email.hpp"
#include "app/core/auth/http_transport.hpp"
#include "app/core/language/language.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "sign_in_support.hpp"
#include "testing/fake_browser.hpp"
#include "testing/loopback_client.hpp"
#include "testing/memory_secret_store.hpp"
#include "testing/service_double/service_double.hpp"
#include "testing/support.hpp"

namespace {

using namespace core::auth;
using namespace std::chrono_literals;
using sign_in_test::RecordingSink;
using sign_in_test::Runtime;
using tovelo_testing::AccountApi;
using tovelo_testing::FakeBrowser;
using tovelo_testing::HttpReply;
using tovelo_testing::MemorySecretStore;
using tovelo_testing::ServiceDouble;
namespace json = tovelo_common::json;

// Matches the start of a line only, since the rest carries the detail of an error. Level and log
// target must match exactly.
bool logged_starting(const tovelo_common::log::Capture& log, spdlog::level::level_enum level, std::string_view start) {
  for (const auto& l : log.lines())
    if (l.level == level && l.target == "tovelo_desktop_lib::core::auth" && l.text.starts_with(start)) return true;
  return false;
}

// Records which link calls a flow makes and in what order. The mutex lets a flow call it from
// another thread, and `calls` hands out a copy so that a check works on a fixed list.
class FakeLink final : public AccountLink {
 public:
  void connect() override { note("connect"); }
  void end_problem() override { note("end_problem"); }
  void disconnect() override { note("disconnect"); }
  void forget_conversation() override { note("forget_conversation"); }
  void signed_out() override { note("signed_out"); }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  void note(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// The real HTTPS transport talks to the service double, and the stored item lives in `keychain`,
// which any `Auth` built on it shares. `service` and `keychain` must stay above `auth`, because
// its initialiser calls `make`, which reads both.
struct AuthFlowsTest : ::testing::Test {
  ServiceDouble service;
  std::shared_ptr<MemorySecretStore::State> keychain = std::make_shared<MemorySecretStore::State>();
  std::shared_ptr<Auth> auth = make(10s);
  DeviceDetails details{16, "MacBookPro18,1", "14.5", "Apple M1 Pro", std::nullopt};
  FakeLink link;
  // Last: its pools finish the attempts' tasks before the rest goes.
  Runtime rt;

  // An attempt may still be waiting for its browser. Without the cancel, the teardown of `rt`
  // would wait for that task until the browser timeout.
  ~AuthFlowsTest() override { auth->oauth_cancel(); }

  // Builds another `Auth` over the same keychain state, so it finds the session stored by an
  // earlier one. The extra CA file is needed for the transport to accept the certificate of the
  // double.
  std::shared_ptr<Auth> make(std::chrono::milliseconds browser_timeout) {
    HttpTransport::Options o;
    o.extra_ca_file = service.ca_file();
    Auth::Options a;
    a.browser_timeout = browser_timeout;
    return std::make_shared<Auth>(std::make_unique<MemorySecretStore>(keychain),
                                  std::make_unique<HttpTransport>(service.base_url(), o), a);
  }

  // Gives the fake browser a function that turns the state found in the page address into a code;
  // the double ties the code to that state.
  FakeBrowser::CodeFor grant(AccountApi::Grant g) {
    return [this, g](const std::string& state) { return service.accounts().grant(state, g); };
  }
  // Runs the same command as the app does, with the opener of the system browser replaced by the
  // fake one. It returns once the start is settled; the result of the sign-in comes later through
  // the sink.
  std::expected<void, std::string> start(const std::string& provider, bool link_identity, FakeBrowser& browser,
                                         const std::shared_ptr<RecordingSink>& sink) {
    return oauth_start_command(auth, details, provider, link_identity, sink, rt.executors(), browser.opener());
  }
  // 123456 is the code that the double accepts. The assertions end only this helper, not the test
  // that called it, though the test is still marked as failed.
  void sign_in_by_email(const std::string& email) {
    ASSERT_TRUE(request_code(*auth, email));
    auto v = verify_code_command(*auth, details, email, "123456", link);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ((*v)["ok"], true);
  }
  // Empty both when signed out and when the state cannot be read.
  std::string email() {
    auto s = auth->state();
    if (!s || !s->signed_in()) return "";
    return std::get<AuthState::SignedIn>(s->value).email;
  }
  // Needs a stored item; a device that never began a sign-in has none.
  std::string device_id() { return auth->load().value()->device_id; }
};

TEST_F(AuthFlowsTest, EmailCodeSignsInAfterAWrongCode) {
  ASSERT_TRUE(request_code(*auth, "  Ada@Example.com "));
  // The address is trimmed, but its capitals are kept.
  EXPECT_EQ(service.accounts().mailed_to(), std::vector<std::string>{"Ada@Example.com"});

  auto wrong = verify_code_command(*auth, details, "Ada@Example.com", "000000", link);
  // A wrong code is a normal answer with `ok` false, so the window can ask again; the error side
  // is for calls that failed.
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(json::to_compact(*wrong), R"({"error":"code_invalid","ok":false})");
  EXPECT_TRUE(link.calls().empty());
  auto item = auth->load();
  ASSERT_TRUE(item && *item);
  // The first try has already stored the device id and key, without a session. The second try must
  // use the same device, which the comparison with `device` below shows.
  EXPECT_FALSE((*item)->session);
  const std::string device = (*item)->device_id;

  auto right = verify_code_command(*auth, details, " Ada@Example.com", " 123456 ", link);
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(*right, (json::Value{{"ok", true}, {"email", "Ada@Example.com"}, {"device_id", device}}));
  // Connecting happens on success only, and once; the wrong code left the list empty.
  EXPECT_EQ(link.calls(), std::vector<std::string>{"connect"});
  EXPECT_EQ(email(), "Ada@Example.com");
  auto registered = service.accounts().device(device);
  ASSERT_TRUE(registered);
  // The details given to the command reach the service inside the device block.
  EXPECT_EQ(registered->block["model"], "MacBookPro18,1");
}

TEST_F(AuthFlowsTest, BrowserSignInSendsPkceAndASignatureTheServiceChecks) {
  FakeBrowser browser(FakeBrowser::Act::Code, grant({"bo@example.com", std::nullopt}));
  auto sink = std::make_shared<RecordingSink>();
  // Success here means that the page was opened. The sign-in itself ends on a pool thread, which
  // the wait on the sink below covers.
  ASSERT_TRUE(start("google", false, browser, sink));
  auto outcome = sink->outcome();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->is<SignInOutcome::SignedIn>()) << outcome->serialize();
  EXPECT_EQ(outcome->serialize(),
            R"({"outcome":"signed_in","email":"bo@example.com","device_id":")" + device_id() + R"("})");
  // The window first hears that the browser came back and then the result, so it can show progress
  // while the code is redeemed.
  EXPECT_EQ(sink->events(), (std::vector<std::string>{"returned", "finished"}));
  EXPECT_EQ(email(), "bo@example.com");
  EXPECT_FALSE(auth->oauth_url());

  // The browser side records its visit independently of the sink, so the outcome alone does not
  // prove that the visit is there yet.
  ASSERT_TRUE(browser.wait_for_visits(1));
  const auto visit = browser.visits().at(0);
  ASSERT_TRUE(visit.answer);
  EXPECT_EQ(visit.answer->status, 200u);
  EXPECT_TRUE(visit.page.starts_with("https://accounts.google.com/authorize?"));

  const auto starts = service.requests_to("/api/auth/oauth/start");
  ASSERT_EQ(starts.size(), 1u);
  const auto sb = starts[0].json();
  EXPECT_FALSE(starts[0].header("authorization"));
  // The browser returns to the port named at the start, so this must be the port on which the
  // listener really waits.
  EXPECT_EQ(sb["port"], FakeBrowser::port_of(visit.redirect_uri));
  EXPECT_EQ(sb["state"], visit.state);
  EXPECT_EQ(sb["device_id"], device_id());
  const auto redeems = service.requests_to("/api/auth/oauth/redeem");
  ASSERT_EQ(redeems.size(), 1u);
  const auto rb = redeems[0].json();
  const std::string verifier = rb["code_verifier"];
  // Verifier, state and challenge are each 32 bytes in base64url without padding, hence 43
  // characters; the challenge is a SHA-256 hash and has that size by itself.
  for (const std::string& text : {verifier, sb["state"].get<std::string>(), sb["code_challenge"].get<std::string>()}) {
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  // The start sends only the hash. The verifier follows with the redeem, which proves that both
  // requests come from the same app.
  EXPECT_EQ(code_challenge(verifier), sb["code_challenge"]);
  const std::string sig = rb["signature"];
  // An Ed25519 signature has 64 bytes; standard base64 with padding makes 88 characters of them,
  // two of which are `=`.
  EXPECT_EQ(sig.size(), 88u);
  EXPECT_TRUE(sig.ends_with("=="));
  EXPECT_EQ(rb["device"]["platform"], "macos");
  // The first redeem sends no address; that comes only after the service has asked for one.
  EXPECT_FALSE(rb.contains("email"));
}

// Checks the double itself: the other flows prove something about PKCE and signatures only if the
// double really refuses wrong ones.
TEST_F(AuthFlowsTest, TheDoubleRefusesAWrongVerifierOrSignature) {
  // This browser never returns, so the attempt stays pending and its verifier can be read, while
  // the test redeems by hand.
  FakeBrowser browser(FakeBrowser::Act::Never);
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("google", false, browser, sink));
  ASSERT_TRUE(browser.wait_for_visits(1));
  const std::string code = service.accounts().grant(browser.visits()[0].state, {"bo@example.com", std::nullopt});
  const auto id = *auth->identity();
  auto key = *signing_key(id);
  // The code in the body is right in each case. What varies is the verifier and the code that is
  // signed, so each refusal has one cause.
  auto body = [&](std::string verifier, std::string signed_code) {
    return json::Value{{"code", code},
                       {"code_verifier", verifier},
                       {"device", device_block(id.device_id, key.public_key, details)},
                       {"signature", sign(key, sign_in_message(signed_code, id.device_id))}};
  };
  // Attempt numbers start at 1 for each `Auth`, and this is the first start on this one.
  const std::string verifier = auth->pending(1).value().code_verifier;
  struct Case {
    std::string verifier;
    std::string signed_code;
    unsigned status;
    std::string error;
  };
  // The right pair has to come last, because it redeems the code. Its success also shows that the
  // two refusals did not use the code up.
  for (const auto& c : std::vector<Case>{{"not-the-verifier", code, 400, "invalid_grant"},
                                         {verifier, code + "x", 401, "bad_signature"},
                                         {verifier, code, 200, ""}}) {
    SCOPED_TRACE(c.status);
    auto answer = auth->transport().send(post("/auth/oauth/redeem", body(c.verifier, c.signed_code)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(answer->body["error"], c.error);
    }
  }
}

TEST_F(AuthFlowsTest, EmailNeededThenAWrongMailedCodeThenSignedIn) {
  // A grant without a confirmed address makes the service ask for one; the second value is only
  // its suggestion, which reaches the window trimmed and in lower case.
  FakeBrowser browser(FakeBrowser::Act::Code, grant({std::nullopt, std::string("  Bo@Example.COM ")}));
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("microsoft", false, browser, sink));
  auto outcome = sink->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->serialize(), R"({"outcome":"email_needed","provider":"microsoft","email":"bo@example.com"})");
  EXPECT_EQ(outcome->label(), "email needed");
  EXPECT_FALSE(auth->state()->signed_in());

  ASSERT_TRUE(request_code(*auth, "bo@example.com"));
  // The wrong mailed code gives an outcome, not an error, and the code from the browser stays kept
  // for the next try.
  auto wrong = oauth_continue_command(*auth, " bo@example.com ", "999999", link);
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->serialize(), R"({"outcome":"code_invalid"})");
  EXPECT_TRUE(link.calls().empty());

  auto right = oauth_continue_command(*auth, "bo@example.com", " 123456 ", link);
  ASSERT_TRUE(right) << right.error();
  ASSERT_TRUE(right->is<SignInOutcome::SignedIn>()) << right->serialize();
  EXPECT_EQ(email(), "bo@example.com");
  EXPECT_EQ(link.calls(), std::vector<std::string>{"connect"});
  const auto redeems = service.requests_to("/api/auth/oauth/redeem");
  // One redeem when the browser returned, one with the wrong mailed code and one with the right
  // one. The last reuses the browser's code from the first, so the user need not visit the
  // provider again.
  ASSERT_EQ(redeems.size(), 3u);
  EXPECT_EQ(redeems[2].json()["code"], redeems[0].json()["code"]);
  EXPECT_EQ(redeems[2].json()["email"], "bo@example.com");
  EXPECT_EQ(redeems[2].json()["email_code"], "123456");

  // Success has dropped the attempt, so the same call finds nothing to continue.
  auto again = oauth_continue_command(*auth, "bo@example.com", "123456", link);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No sign-in is waiting. Start again.");
}

TEST_F(AuthFlowsTest, EveryBrowserFailureEndsWithItsOutcomeAndTexts) {
  // The language is shared by the process, and the expected messages are English.
  core::language::remember("en");
  // Two of the cases end by running out of time, so this `Auth` waits 1.5 seconds instead of 10.
  auth = make(1500ms);
  struct Case {
    FakeBrowser::Act act;
    std::string provider;
    std::string outcome;
    std::optional<unsigned> page_status;
  };
  // A refusal at the provider is a failure with the provider's name in its text, while a cancel by
  // the user carries no message. A return with a wrong state gets a 400 page but does not end the
  // attempt: the listener goes on waiting, so the outcome is the timeout. The last case has no
  // page status because the browser never came back.
  const std::vector<Case> cases = {
      {FakeBrowser::Act::AccessDenied, "google",
       R"({"outcome":"failed","code":"access_denied","message":"Sign-in with Google didn't work. Try again, or use your email."})",
       200},
      {FakeBrowser::Act::AccessDenied, "microsoft",
       R"({"outcome":"failed","code":"access_denied","message":"Sign-in with Microsoft didn't work. Try again, or use your email."})",
       200},
      {FakeBrowser::Act::Cancelled, "apple", R"({"outcome":"cancelled"})", 200},
      {FakeBrowser::Act::WrongState, "google", R"({"outcome":"timed_out"})", 400},
      {FakeBrowser::Act::Never, "google", R"({"outcome":"timed_out"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    FakeBrowser browser(c.act, grant({"bo@example.com", std::nullopt}));
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(start(c.provider, false, browser, sink));
    auto outcome = sink->outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->serialize(), c.outcome);
    ASSERT_TRUE(browser.wait_for_visits(1));
    const auto visit = browser.visits()[0];
    EXPECT_EQ(visit.answer ? std::optional<unsigned>(visit.answer->status) : std::nullopt, c.page_status);
    EXPECT_FALSE(auth->oauth_url());
    EXPECT_FALSE(auth->state()->signed_in());
    // A return and a timeout must not both report; the window gets one final word per attempt.
    EXPECT_EQ(sink->outcome_count(), 1u);
  }
  // No case delivered a code under the right state, so nothing was redeemed.
  EXPECT_TRUE(service.requests_to("/api/auth/oauth/redeem").empty());
}

TEST_F(AuthFlowsTest, RedeemAnswersDecideTheOutcome) {
  struct Case {
    HttpReply reply;
    std::string outcome;
  };
  // Status 201 is not taken as success even with a complete body; only 200 is read as a session. A
  // blank suggested address becomes null. This redeem carries no mailed code, so
  // `email_code_invalid` is a plain failure here and not the `code_invalid` outcome. A session
  // without its expiry is refused as a whole, and nobody is signed in.
  const std::vector<Case> cases = {
      {HttpReply::json(201, {{"token", "t"}, {"expires_at", "2030-01-01T00:00:00.000Z"}, {"user", {{"email", "x@y"}}}}),
       R"({"outcome":"failed","code":"server","message":"The server answered with status 201."})"},
      {HttpReply::empty(503), R"({"outcome":"failed","code":"server","message":"The server had a problem. Try again in a minute."})"},
      {HttpReply::json(409, {{"error", "email_needed"}, {"email", "   "}}),
       R"({"outcome":"email_needed","provider":"google","email":null})"},
      {HttpReply::json(401, {{"error", "email_code_invalid"}, {"message", "Wrong."}}),
       R"({"outcome":"failed","code":"email_code_invalid","message":"Wrong."})"},
      {HttpReply::json(200, {{"token", "t"}, {"user", {{"email", "x@y"}}}}),
       R"({"outcome":"failed","code":"bad_response","message":"The server's answer is missing /expires_at."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // Clears what the previous case left, such as the code kept after `email_needed`.
    auth->oauth_cancel();
    // The scripted reply takes the place of the double's own answer for one request.
    service.script("POST", "/api/auth/oauth/redeem", c.reply);
    FakeBrowser browser(FakeBrowser::Act::Code, grant({"bo@example.com", std::nullopt}));
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(start("google", false, browser, sink));
    auto outcome = sink->outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->serialize(), c.outcome);
    EXPECT_FALSE(auth->state()->signed_in());
  }
}

TEST_F(AuthFlowsTest, ASecondIdentityIsLinkedListedAndRemoved) {
  sign_in_by_email("ada@example.com");
  FakeBrowser browser(FakeBrowser::Act::Code, grant({"ada@icloud.example", std::nullopt}));
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("apple", true, browser, sink));
  auto outcome = sink->outcome();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->is<SignInOutcome::Linked>()) << outcome->serialize();
  const json::Value identity = outcome->as<SignInOutcome::Linked>().identity;
  EXPECT_EQ(identity["provider"], "apple");
  // Linking adds a way to sign in; it does not switch the account to the address of the new
  // identity.
  EXPECT_EQ(email(), "ada@example.com");

  const auto starts = service.requests_to("/api/auth/oauth/start");
  ASSERT_EQ(starts.size(), 1u);
  // The start of a link carries the session token, unlike that of a normal sign-in.
  EXPECT_TRUE(starts[0].header("authorization"));
  const auto links = service.requests_to("/api/me/identities");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].header("authorization")->starts_with("Bearer "));
  // The bearer token already says which account and device ask, so the link request sends neither
  // a signature nor a device block.
  EXPECT_FALSE(links[0].json().contains("signature"));
  EXPECT_FALSE(links[0].json().contains("device"));
  // The code goes to the identities address instead; redeeming it as well would start a second
  // session.
  EXPECT_TRUE(service.requests_to("/api/auth/oauth/redeem").empty());

  auto listed = identities(*auth);
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["identities"].size(), 2u);
  EXPECT_EQ((*listed)["identities"][1], identity);

  std::string id = identity["id"];
  // Upper case, braces and blanks are added on purpose. The path checked below must hold the plain
  // lower-case id, not the text that was passed in.
  for (char& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(remove_identity(*auth, "  {" + id + "} "));
  EXPECT_EQ(service.requests().back().path, "/api/me/identities/" + identity["id"].get<std::string>());
  EXPECT_EQ((*identities(*auth))["identities"].size(), 1u);

  auto bad = remove_identity(*auth, "not-an-id");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().user_text(), "That way to sign in is unknown.");
}

TEST_F(AuthFlowsTest, AddingAnIdentityWhileSignedOutClaimsNothing) {
  FakeBrowser browser(FakeBrowser::Act::Code);
  auto sink = std::make_shared<RecordingSink>();
  auto r = start("google", true, browser, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Please sign in again.");
  // The missing session is noticed before an attempt is claimed, so no code is kept, no browser
  // opens and the service hears nothing.
  EXPECT_FALSE(auth->kept_code());
  EXPECT_TRUE(browser.visits().empty());
  EXPECT_TRUE(service.requests_to("/api/auth/oauth/start").empty());
}

TEST_F(AuthFlowsTest, SignOutThenSignInAsAnotherAccountKeepsTheDevice) {
  sign_in_by_email("ada@example.com");
  const StoredAuth before = **auth->load();
  // Drops the `connect` recorded by the sign-in, so the list below holds the calls of the sign-out
  // alone.
  link.clear();
  ASSERT_TRUE(sign_out(*auth, link));
  // The open problem is ended while the link is still up, then the link is closed, and
  // `signed_out` is announced last.
  EXPECT_EQ(link.calls(), (std::vector<std::string>{"end_problem", "disconnect", "signed_out"}));
  const auto logouts = service.requests_to("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer " + before.session->token);
  // The token is no longer known to the service either, so a copy of it would be of no use.
  EXPECT_FALSE(service.accounts().token(before.session->token));
  const StoredAuth after = **auth->load();
  EXPECT_FALSE(after.session);
  // Only the session goes. The device id and key stay, and the next account signs in from the same
  // device.
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_EQ(after.secret_key, before.secret_key);

  sign_in_by_email("bo@example.com");
  EXPECT_EQ(email(), "bo@example.com");
  EXPECT_EQ(device_id(), before.device_id);
}

TEST_F(AuthFlowsTest, SignOutEndsLocallyWhateverTheServiceSays) {
  tovelo_common::log::Capture log;
  sign_in_by_email("ada@example.com");
  service.script("POST", "/api/auth/logout", HttpReply::empty(500));
  ASSERT_TRUE(sign_out(*auth, link));
  EXPECT_FALSE(auth->state()->signed_in());
  // A status of 500 is still an answer and gives no warning; the warning is for a request that got
  // no answer.
  EXPECT_FALSE(logged_starting(log, spdlog::level::warn, "sign-out on the server failed"));

  // The service out of reach: a warning, and the session still goes.
  sign_in_by_email("ada@example.com");
  // The request is accepted but not answered, so the 300 ms limit of the second transport has to
  // end it.
  service.script("POST", "/api/auth/logout", HttpReply::stalled());
  HttpTransport::Options quick;
  quick.extra_ca_file = service.ca_file();
  quick.timeout = 300ms;
  // Shares the keychain with `auth`, so it finds the session that the other object has just
  // stored.
  Auth slow(std::make_unique<MemorySecretStore>(keychain), std::make_unique<HttpTransport>(service.base_url(), quick));
  ASSERT_TRUE(sign_out(slow, link));
  EXPECT_FALSE(slow.state()->signed_in());
  EXPECT_TRUE(logged_starting(log, spdlog::level::warn, "sign-out on the server failed: Can't reach the Tovelo server"));

  // No item at all: nothing is sent or written, and the link is still stopped.
  auto fresh_keychain = std::make_shared<MemorySecretStore::State>();
  HttpTransport::Options o;
  o.extra_ca_file = service.ca_file();
  Auth empty(std::make_unique<MemorySecretStore>(fresh_keychain), std::make_unique<HttpTransport>(service.base_url(), o));
  link.clear();
  const auto sent = service.requests().size();
  // Signing out without an item succeeds. The link calls are still made, because they do not
  // depend on a stored session.
  ASSERT_TRUE(sign_out(empty, link));
  EXPECT_EQ(service.requests().size(), sent);
  EXPECT_EQ(fresh_keychain->writes, 0);
  EXPECT_EQ(link.calls(), (std::vector<std::string>{"end_problem", "disconnect", "signed_out"}));
}

// Adds a real local database to the sign-in flows, since deleting an account has to empty both the
// tables and the session. `dir` comes before `core`, which opens its file inside it.
struct AuthDeletionTest : AuthFlowsTest {
  tovelo_testing::TempDir dir;
  std::unique_ptr<core::Core> core = core::Core::open(dir / "tovelo.sqlite").value();

  // Puts one row into each of the four tables, so a full set counts as 4 and a table that was not
  // cleared shows in the total.
  void seed() {
    auto r = core->db().with([](core::db::Connection& c) {
      return c.batch(
          "INSERT INTO activity (at, kind, title, status) VALUES (1, 'function', 't', 'ok');"
          "INSERT INTO undo (at, function, strategy, data) VALUES (1, 'f', 's', '{}');"
          "INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'Home', 'WIFI_1', 1);"
          "INSERT INTO conversations (id, started_at, updated_at, status, problems, entries) "
          "VALUES ('c1', 1, 1, 'open', 1, '[]');");
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  // A table that cannot be counted adds nothing, so a total of 0 means something only after the
  // same count has given 4.
  int rows() {
    int total = 0;
    for (const char* table : {"activity", "undo", "aliases", "conversations"}) {
      core->db().with([&](core::db::Connection& c) -> core::db::Result<void> {
        auto st = c.prepare(std::string("SELECT COUNT(*) FROM ") + table);
        if (!st) return std::unexpected(st.error());
        if (auto s = st->step(); s && *s) total += static_cast<int>(st->int64(0).value_or(0));
        return {};
      });
    }
    return total;
  }
  // The step that clears the tables is passed in as a function; `delete_account` decides when, and
  // whether, it runs.
  std::expected<void, std::string> remove() {
    return delete_account(*auth, link, [this] { return core->clear_local_data(); });
  }
};

TEST_F(AuthDeletionTest, EmptiesTheLocalTablesAndTheKeychainSession) {
  sign_in_by_email("ada@example.com");
  seed();
  ASSERT_EQ(rows(), 4);
  const StoredAuth before = **auth->load();
  link.clear();
  ASSERT_TRUE(remove());
  EXPECT_EQ(rows(), 0);
  // As with a sign-out, the device keeps its id and key; only the session is removed.
  const StoredAuth after = **auth->load();
  EXPECT_FALSE(after.session);
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_EQ(after.secret_key, before.secret_key);
  EXPECT_FALSE(service.accounts().account_exists("ada@example.com"));
  // The same calls as for a sign-out, plus `forget_conversation`, because the conversation belongs
  // to the deleted account.
  EXPECT_EQ(link.calls(),
            (std::vector<std::string>{"end_problem", "disconnect", "forget_conversation", "signed_out"}));
}

TEST_F(AuthDeletionTest, RefusedOrSignedOutDeletesNothing) {
  seed();
  auto signed_out = remove();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Please sign in again.");
  // Without a session the request is not even sent.
  EXPECT_TRUE(service.requests_to("/api/me").empty());

  sign_in_by_email("ada@example.com");
  // The service must agree before anything local is touched: after this refusal all four rows and
  // the session are still there, and its message is shown as it came.
  service.script("DELETE", "/api/me", HttpReply::json(403, {{"error", "forbidden"}, {"message", "Not now."}}));
  auto refused = remove();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not now.");
  EXPECT_EQ(rows(), 4);
  EXPECT_TRUE(auth->state()->signed_in());
}

TEST_F(AuthDeletionTest, AKeychainFailureStopsNoLocalStepAndARetryFinishes) {
  sign_in_by_email("ada@example.com");
  seed();
  // Set only after the sign-in, which has to write the keychain itself.
  keychain->fail_write = "the keyring is locked";
  auto first = remove();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Keychain error: the keyring is locked");
  // The failed write is reported, but the tables were cleared all the same; one failing step does
  // not keep the others from running.
  EXPECT_EQ(rows(), 0);
  // The session is still stored, because removing it was the very write that failed.
  EXPECT_TRUE(auth->state()->signed_in());
  auto calls = link.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "forget_conversation"), calls.end());

  keychain->fail_write.reset();
  // The second call finishes what the first could not, the removal of the stored session.
  ASSERT_TRUE(remove());
  EXPECT_FALSE(auth->state()->signed_in());
  // The service confirmed the first time; the retry does not ask again.
  EXPECT_EQ(service.requests_to("/api/me").size(), 1u);
}

TEST_F(AuthFlowsTest, ACancelWhileRedeemingEndsTheNewSessionAtTheService) {
  std::promise<void> release;
  // The double holds back its answer until `release` is set, which leaves time to cancel while the
  // request is under way.
  service.hold("POST", "/api/auth/oauth/redeem", release.get_future().share());
  FakeBrowser browser(FakeBrowser::Act::Code, grant({"bo@example.com", std::nullopt}));
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("google", false, browser, sink));
  // Polls for at most 500 × 20 ms, so 10 seconds, until the redeem has arrived. A cancel before
  // that would test another case, in which no session is ever made.
  for (int i = 0; i < 500 && service.requests_to("/api/auth/oauth/redeem").empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(service.requests_to("/api/auth/oauth/redeem").size(), 1u);
  auth->oauth_cancel();
  // The service now creates a session for an attempt that no longer exists, and the app receives
  // its token.
  release.set_value();

  std::vector<tovelo_testing::HttpRequest> logouts;
  for (int i = 0; i < 500 && logouts.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    logouts = service.requests_to("/api/auth/logout");
  }
  // The app does not just drop the unwanted token; it signs that session out, so none is left open
  // at the service.
  ASSERT_EQ(logouts.size(), 1u);
  // Skips the 7 characters of `Bearer ` to get the token itself.
  const std::string token = logouts[0].header("authorization")->substr(7);
  EXPECT_FALSE(service.accounts().token(token));
  EXPECT_FALSE(auth->state()->signed_in());
  // The cancelled attempt reports nothing, not even a cancelled outcome.
  EXPECT_FALSE(sink->outcome(200ms));
}

TEST_F(AuthFlowsTest, ANewerStartReplacesOneStillWaitingForTheService) {
  tovelo_common::log::Capture log;
  std::promise<void> release;
  service.hold("POST", "/api/auth/oauth/start", release.get_future().share());
  FakeBrowser browser(FakeBrowser::Act::Never);
  auto first_sink = std::make_shared<RecordingSink>();
  auto second_sink = std::make_shared<RecordingSink>();
  // `start` blocks until the service answers, and that answer is held, so each start needs a
  // thread of its own.
  auto first = std::async(std::launch::async, [&] { return start("google", false, browser, first_sink); });
  // The first request must have arrived before the second start begins; otherwise it would be open
  // which of the two is the newer one.
  ASSERT_TRUE(service.wait_for_requests(1));
  auto second = std::async(std::launch::async, [&] { return start("apple", false, browser, second_sink); });
  ASSERT_TRUE(service.wait_for_requests(2));
  release.set_value();
  // Being replaced is no error for the caller: the older start returns normally but opens no page.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  ASSERT_TRUE(browser.wait_for_visits(1));
  const auto visits = browser.visits();
  // A single visit, to Apple's page, so the answer for the older Google attempt opened nothing
  // although it came.
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_TRUE(visits[0].page.starts_with("https://appleid.apple.com/"));
  EXPECT_EQ(auth->oauth_url(), visits[0].page);
  EXPECT_TRUE(log.contains(spdlog::level::info, "tovelo_desktop_lib::core::auth",
                           "sign-in with google: cancelled before the server answered"));
}

TEST_F(AuthFlowsTest, ACancelOrANewerStartEndsAWaitingAttemptQuietly) {
  FakeBrowser never(FakeBrowser::Act::Never);
  auto first = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("google", false, never, first));
  ASSERT_TRUE(never.wait_for_visits(1));
  const auto first_port = FakeBrowser::port_of(never.visits()[0].redirect_uri);

  // A newer start replaces it: only the new attempt reports, and the old port closes.
  FakeBrowser browser(FakeBrowser::Act::Code, grant({"bo@example.com", std::nullopt}));
  auto second = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("google", false, browser, second));
  auto outcome = second->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is<SignInOutcome::SignedIn>()) << outcome->serialize();
  bool closed = false;
  // The listener closes on another thread, so the test tries for up to 100 × 20 ms before it
  // decides that the port is still open.
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !tovelo_testing::LoopbackClient(first_port).connected();
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  // The replaced attempt stays silent, so its window cannot show a result that belongs to the
  // newer one.
  EXPECT_TRUE(first->events().empty());

  // A cancel while the page is open: nothing is reported, and a late return finds no listener.
  FakeBrowser late(FakeBrowser::Act::Never);
  auto third = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("apple", false, late, third));
  ASSERT_TRUE(late.wait_for_visits(1));
  auth->oauth_cancel();
  const auto third_port = FakeBrowser::port_of(late.visits()[0].redirect_uri);
  closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    // Carries the right state, so only the missing listener can keep this return from being
    // answered.
    closed = !tovelo_testing::http_get(third_port, "/callback?code=x&state=" + late.visits()[0].state, 1s);
    if (!closed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(third->outcome(300ms));
}

TEST_F(AuthFlowsTest, AContinuationWhileTheServiceIsDownKeepsTheCodeForTheNextTry) {
  // The provider gave neither a confirmed nor a suggested address, so the window must ask for one
  // and the outcome holds null.
  FakeBrowser browser(FakeBrowser::Act::Code, grant({std::nullopt, std::nullopt}));
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(start("google", false, browser, sink));
  auto outcome = sink->outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->serialize(), R"({"outcome":"email_needed","provider":"google","email":null})");
  ASSERT_TRUE(request_code(*auth, "bo@example.com"));

  service.script("POST", "/api/auth/oauth/redeem", HttpReply::empty(503));
  // A server failure comes back as an error, not as an outcome, and unlike a finished sign-in it
  // leaves the browser's code in place.
  auto down = oauth_continue_command(*auth, "bo@example.com", "123456", link);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "The server had a problem. Try again in a minute.");
  EXPECT_TRUE(auth->kept_code());

  // The same address and mailed code work now, since the failed try used up neither.
  auto back = oauth_continue_command(*auth, "bo@example.com", "123456", link);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->is<SignInOutcome::SignedIn>()) << back->serialize();
  // After the success the kept code is gone, so it cannot be sent a second time.
  EXPECT_FALSE(auth->kept_code());
}

TEST_F(AuthFlowsTest, SignOutSendsAnExpiredTokenAsItIs) {
  auto id = *auth->identity();
  const std::string pub = tovelo_common::encoding::base64_encode(signing_key(id)->public_key);
  // One second in the past, so the token has already run out when the sign-out begins.
  const std::int64_t past = service.accounts().now_ms() - 1000;
  // Places the session in the service by hand, and `start_session` below stores the same token in
  // the app, as if an earlier sign-in had aged.
  const std::string token = service.accounts().add_session("ada@example.com", id.device_id, pub, past);
  ASSERT_TRUE(auth->start_session(
      id, json::Value{{"user", {{"email", "ada@example.com"}}}, {"token", token}, {"expires_at", AccountApi::iso8601(past)}}));
  ASSERT_TRUE(sign_out(*auth, link));
  // The token is not renewed first; the logout carries the old one, and the session ends locally
  // as well.
  EXPECT_TRUE(service.requests_to("/api/auth/refresh").empty());
  const auto logouts = service.requests_to("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer " + token);
  EXPECT_FALSE(auth->state()->signed_in());
}

TEST_F(AuthFlowsTest, ABrowserThatCannotOpenLeavesNothingPending) {
  FakeBrowser browser(FakeBrowser::Act::Code);
  // The service has already sent a page address at this point; only the opening of the browser
  // fails.
  browser.fail_open("no browser");
  auto sink = std::make_shared<RecordingSink>();
  auto r = start("google", false, browser, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "We couldn't open your browser. Try again.");
  EXPECT_FALSE(auth->oauth_url());
  // The attempt was dropped together with its address, so there is no page to open again and the
  // user has to start anew.
  auto reopen = oauth_reopen_command(*auth, browser.opener());
  ASSERT_FALSE(reopen);
  EXPECT_EQ(reopen.error(), "No sign-in is waiting. Start again.");
}

TEST_F(AuthFlowsTest, ProvidersKeepTheKnownWordsInOrder) {
  EXPECT_EQ(*providers(*auth), (std::vector<std::string>{"apple", "google", "microsoft"}));
  // Unknown words, a wrong case and values that are no text are dropped one by one without failing
  // the list. The order of the service is kept, so google stays before apple.
  service.script("GET", "/api/auth/providers", HttpReply::json(200, {{"providers", {"google", "yahoo", "Apple", 7, "apple"}}}));
  EXPECT_EQ(*providers(*auth), (std::vector<std::string>{"google", "apple"}));
  service.script("GET", "/api/auth/providers", HttpReply::json(200, {{"other", 1}}));
  // An answer without the list counts as no providers, while the status 500 below is an error.
  EXPECT_EQ(*providers(*auth), std::vector<std::string>{});
  service.script("GET", "/api/auth/providers", HttpReply::empty(500));
  EXPECT_EQ(providers(*auth).error().user_text(), "The server had a problem. Try again in a minute.");
}

}  // namespace
