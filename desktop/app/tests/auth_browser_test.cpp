// Browser sign-in's parts on their own: PKCE, the pending attempt, the sign-in page check,
// outcomes and their texts, identity ids.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/auth/account.hpp"
#include "app/core/auth/browser.hpp"
#include "app/core/auth/outcome.hpp"
#include "app/core/language/language.hpp"
#include "app/core/words/words.hpp"
#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "sign_in_support.hpp"
#include "testing/fake_transport.hpp"
#include "testing/memory_secret_store.hpp"

namespace {

using namespace core::auth;
using tovelo_testing::FakeTransport;
using tovelo_testing::MemorySecretStore;
namespace json = tovelo_common::json;

// Gives no bytes at all, to show that a failed draw is reported as a crypto error instead of
// passing on an unfilled buffer.
class FailingRandom final : public tovelo_common::random::RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<std::uint8_t>) override { return std::unexpected("no entropy"); }
};

// An `Auth` on an in-memory secret store and a scripted transport. `net` is shared with that
// transport, so the test can still queue answers and read requests after the transport has moved
// into `Auth`.
struct Fixture {
  std::shared_ptr<FakeTransport::Shared> net = std::make_shared<FakeTransport::Shared>();
  std::shared_ptr<Auth> auth;
  sign_in_test::Runtime rt;
  explicit Fixture(std::shared_ptr<tovelo_common::random::RandomSource> random = tovelo_common::random::system_random()) {
    Auth::Options o;
    o.random = std::move(random);
    auth = std::make_shared<Auth>(std::make_unique<MemorySecretStore>(), std::make_unique<FakeTransport>(net), o);
  }
  // A start that succeeds leaves a task waiting for the browser. `rt` is declared last and goes
  // first, so the attempt is cancelled before that, which lets the task end early.
  ~Fixture() { auth->oauth_cancel(); }
  // Queue the answer before the call that needs it. The lock is the one that guards the shared
  // state against the threads of the transport.
  void answer(std::uint16_t status, json::Value body) {
    std::lock_guard lock(net->mu);
    net->answers.push_back(Answer{status, std::move(body)});
  }
  std::vector<Request> sent() {
    std::lock_guard lock(net->mu);
    return net->sent;
  }
  auto start(const std::string& provider, bool link = false) {
    return start_browser_sign_in(auth, {}, provider, link, std::make_shared<sign_in_test::RecordingSink>(),
                                 rt.executors());
  }
};

// A bare attempt as it is right after the claim, with both optional fields empty; the test adds
// the page address and the code through `Auth`.
PendingSignIn attempt(std::uint64_t id, CancelSignal::Sender cancel) {
  return PendingSignIn{{}, "google", "v", std::nullopt, std::nullopt, std::move(cancel), id, false};
}

TEST(AuthBrowserTest, VerifierStateAndChallengeAreS256Base64url) {
  auto verifier = random_base64url(32, *tovelo_common::random::system_random());
  ASSERT_TRUE(verifier);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters when no padding is
  // added.
  EXPECT_EQ(verifier->size(), 43u);
  EXPECT_EQ(verifier->find_first_of("+/="), std::string::npos);
  EXPECT_NE(*verifier, *random_base64url(32, *tovelo_common::random::system_random()));
  // RFC 7636 appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A larger draw is filled whole: 600 bytes are 200 groups of three, each giving four characters,
  // so 800.
  EXPECT_EQ(random_base64url(600, *tovelo_common::random::system_random())->size(), 800u);
  FailingRandom broken;
  auto failed_random = random_base64url(32, broken);
  ASSERT_FALSE(failed_random);
  EXPECT_TRUE(failed_random.error().is<AuthError::Crypto>());
}

TEST(AuthBrowserTest, OnlyThePlainHttpsPagesOfTheThreeHostsAreSignInPages) {
  struct Case {
    std::string address;
    std::optional<std::string> page;
  };
  // An accepted address comes back normalised: scheme and host in lower case, the default port 443
  // dropped, an empty path turned into `/`, query and fragment kept. Refused are plain http,
  // another port, user info, a longer host that merely begins with an allowed one, an allowed
  // address inside a query, and text that is no absolute https address. The backslash case matters
  // because parsers disagree on it: some end the host there, others take `evil.example` after the
  // `@` as the host.
  const std::vector<Case> cases = {
      {"https://accounts.google.com/o/oauth2/auth?state=x", "https://accounts.google.com/o/oauth2/auth?state=x"},
      {"https://accounts.google.com:443/auth", "https://accounts.google.com/auth"},
      {"HTTPS://AppleID.Apple.com", "https://appleid.apple.com/"},
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize#f",
       "https://login.microsoftonline.com/common/oauth2/v2.0/authorize#f"},
      {"http://accounts.google.com/auth", std::nullopt},
      {"https://accounts.google.com:8443/auth", std::nullopt},
      {"https://ada@accounts.google.com/auth", std::nullopt},
      {"https://:pw@accounts.google.com/auth", std::nullopt},
      {"https://accounts.google.com\\@evil.example/", std::nullopt},
      {"https://accounts.google.com.evil.example/", std::nullopt},
      {"https://evil.example/?https://accounts.google.com/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(sign_in_page(c.address), c.page);
  }
  // The opener reports success if it is called, so only a check made before it can produce the
  // failure expected here.
  EXPECT_FALSE(open_sign_in_page("https://evil.example/", [](std::string_view) -> std::expected<void, std::string> {
    ADD_FAILURE() << "opened";
    return {};
  }));
}

TEST(AuthBrowserTest, AttemptsAreNumberedFromOneAndAnUnknownProviderClaimsNothing) {
  Fixture f;
  // Provider words are matched with their case, and the check comes before an attempt number is
  // taken or a request is sent.
  auto capital = f.start("Apple");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), AuthError::service("unknown_provider", "That way to sign in is not available.", 400));
  EXPECT_TRUE(f.sent().empty());

  f.answer(500, nullptr);
  auto first = f.start("google");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().user_text(), "The server had a problem. Try again in a minute.");
  // The failed start had claimed number 1 and has dropped it again.
  EXPECT_FALSE(f.auth->pending(1));
  // Getting 2 here shows that the refused `Apple` used no number. The call itself takes 2, which
  // is why the next start below is attempt 3.
  EXPECT_EQ(f.auth->next_attempt_number(), 2u);

  f.answer(200, {{"url", "https://accounts.google.com/o?x=1"}});
  auto ok = f.start("google");
  ASSERT_TRUE(ok && *ok);
  EXPECT_TRUE(f.auth->pending(3));
  EXPECT_EQ(f.auth->oauth_url(), "https://accounts.google.com/o?x=1");
  const auto body = f.sent().back().body.value();
  // The service is told the port of the local listener, so the listener must already be bound when
  // the request goes out.
  EXPECT_TRUE(body["port"].is_number_unsigned());
  EXPECT_GT(body["port"].get<int>(), 0);
  // Without `link` the request carries no session token.
  EXPECT_FALSE(f.sent().back().token);
}

TEST(AuthBrowserTest, ABadSignInPageFromTheServiceIsRefused) {
  Fixture f;
  for (const char* url : {"http://accounts.google.com/", "https://accounts.google.com:8443/"}) {
    f.answer(200, {{"url", url}});
    auto r = f.start("google");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AuthError::service("bad_response", "The server sent an address that is not a sign-in page.", 200));
  }
  // A value of the wrong type counts as missing, and the text names its place in the answer.
  f.answer(200, {{"url", 7}});
  auto missing = f.start("google");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_text(), "The server's answer is missing /url.");
  // None of the three refusals leaves an address behind that could be opened later.
  EXPECT_FALSE(f.auth->oauth_url());
}

TEST(AuthBrowserTest, TheRandomSourceFailingStopsTheStart) {
  Fixture f(std::make_shared<FailingRandom>());
  auto r = f.start("google");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<AuthError::Crypto>());
  // The random values are drawn before the request, so a failing source means that nothing reaches
  // the service.
  EXPECT_TRUE(f.sent().empty());
}

TEST(AuthBrowserTest, PendingAttemptOperationsActOnlyOnTheirOwnAttempt) {
  Fixture f;
  Auth& auth = *f.auth;
  auth.oauth_cancel();  // nothing pending: nothing happens
  auto [tx1, rx1] = CancelSignal::make();
  auth.claim_attempt(attempt(1, std::move(tx1)));
  EXPECT_FALSE(auth.oauth_url());
  // A task that still holds an old number gets false and changes nothing; attempt 1 stays pending.
  EXPECT_FALSE(auth.drop_attempt(2));
  EXPECT_TRUE(auth.pending(1));
  EXPECT_FALSE(auth.pending(2));
  EXPECT_FALSE(auth.kept_code());
  EXPECT_TRUE(auth.keep_code(1, "a"));
  EXPECT_TRUE(auth.keep_code(1, "b"));
  // The second code replaced the first, and it comes back together with the number of its attempt.
  EXPECT_EQ(auth.kept_code(), (std::pair<std::uint64_t, std::string>{1, "b"}));
  EXPECT_FALSE(auth.keep_code(2, "c"));
  // Neither keeping a code nor a call with a foreign number disturbs the waiting task.
  EXPECT_FALSE(rx1.stopped());

  // A newer claim cancels the older attempt.
  auto [tx2, rx2] = CancelSignal::make();
  auth.claim_attempt(attempt(2, std::move(tx2)));
  EXPECT_TRUE(rx1.stopped());
  // Attempt 1 is replaced, so a late page address for it is refused and cannot overwrite that of
  // attempt 2.
  EXPECT_FALSE(auth.set_page_url(1, "x"));
  EXPECT_TRUE(auth.set_page_url(2, "https://accounts.google.com/"));
  EXPECT_EQ(auth.oauth_url(), "https://accounts.google.com/");
  // A drop closes the signal without setting it; the waiting task sees it either way.
  EXPECT_TRUE(auth.drop_attempt(2));
  EXPECT_TRUE(rx2.stopped());
  EXPECT_FALSE(auth.pending(2));
}

TEST(AuthBrowserTest, OutcomesSerialiseWithTheirTagFirstAndLabelForTheLog) {
  struct Case {
    SignInOutcome outcome;
    std::string json;
    std::string label;
  };
  // The tag comes first although sorted keys would put `email` or `device_id` before it, while the
  // nested identity is sorted: `z`, `a` goes in and `a`, `z` comes out. An absent email is written
  // as null.
  const std::vector<Case> cases = {
      {{SignInOutcome::SignedIn{"a@b", "d"}}, R"({"outcome":"signed_in","email":"a@b","device_id":"d"})", "signed in"},
      {{SignInOutcome::EmailNeeded{"google", std::nullopt}}, R"({"outcome":"email_needed","provider":"google","email":null})",
       "email needed"},
      {{SignInOutcome::EmailNeeded{"apple", "a@b"}}, R"({"outcome":"email_needed","provider":"apple","email":"a@b"})",
       "email needed"},
      {{SignInOutcome::CodeInvalid{}}, R"({"outcome":"code_invalid"})", "email code wrong"},
      {{SignInOutcome::Linked{json::Value{{"z", 1}, {"a", {1, "x"}}}}}, R"({"outcome":"linked","identity":{"a":[1,"x"],"z":1}})",
       "linked"},
      {{SignInOutcome::Cancelled{}}, R"({"outcome":"cancelled"})", "cancelled"},
      {{SignInOutcome::TimedOut{}}, R"({"outcome":"timed_out"})", "timed out"},
      {{SignInOutcome::Failed{"network", "say \"x\""}}, R"({"outcome":"failed","code":"network","message":"say \"x\""})",
       "failed (network)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.serialize(), c.json);
    EXPECT_EQ(c.outcome.label(), c.label);
  }
  // A service error without a code of its own gets the code `server`, so the window still has a
  // word to go by.
  EXPECT_EQ(failed(AuthError::service("", "m", 502)), (SignInOutcome{SignInOutcome::Failed{"server", "m"}}));
  // The system's error name stays out of the text shown to the user.
  EXPECT_EQ(failed(AuthError::listener("EADDRINUSE")),
            (SignInOutcome{SignInOutcome::Failed{"listener", "Tovelo couldn't get ready for your browser. Try again."}}));
}

TEST(AuthBrowserTest, FailedBrowserSignInsNameTheProvider) {
  core::language::remember("en");
  EXPECT_EQ(failed_message("apple"), "Sign-in with Apple didn't work. Try again, or use your email.");
  EXPECT_EQ(failed_message("microsoft"), "Sign-in with Microsoft didn't work. Try again, or use your email.");
  // A provider without a known display name gets a neutral wording instead of its raw word.
  EXPECT_EQ(failed_message("yahoo"), "Sign-in with the provider didn't work. Try again, or use your email.");
  core::language::remember("de");
  const std::string de = failed_message("google");
  // The language is shared by the whole process, so English is put back before the check; later
  // tests compare English texts.
  core::language::remember("en");
  EXPECT_EQ(de, core::words::fill(core::words::GERMAN[19], {std::string_view("Google")}));
}

TEST(AuthBrowserTest, OptionalTextsAreTrimmedAndLowerCased) {
  EXPECT_EQ(normalize_optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_optional_text("  Bo@Example.COM\t"), "bo@example.com");
  // Lower-casing covers more than ASCII: the two bytes of É become those of é.
  EXPECT_EQ(normalize_optional_text("\xC3\x89MILE@X"), "\xC3\xA9mile@x");
  // Blank text turns into empty text, not into an absent value, so a caller that treats both alike
  // has to check for it.
  EXPECT_EQ(normalize_optional_text("   "), "");
}

TEST(AuthBrowserTest, IdentityIdsInTheirFourFormsAndNothingElse) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string text;
    std::optional<std::string> uuid;
  };
  // The accepted forms are bare hex, hyphenated, hyphenated in braces and hyphenated after
  // `urn:uuid:`; case and outer blanks do not matter, and the result is the lower-case hyphenated
  // form. Braces or the prefix around bare hex are refused, as are a missing brace, a digit too
  // few or too many and a hyphen in the wrong place. Text after the id must fail as well, since
  // the id becomes part of a request path when an identity is removed.
  const std::vector<Case> cases = {
      {"0f8fad5bd9cb469fa16570867728950e", id},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", id},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", id},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", id},
      {"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E", id},
      {"  {0F8FAD5B-D9CB-469F-A165-70867728950E} \n", id},
      {"{0f8fad5bd9cb469fa16570867728950e}", std::nullopt},
      {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", std::nullopt},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950e/../x", std::nullopt},
      {"not-an-id", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_uuid(c.text), c.uuid);
  }
}

}  // namespace
