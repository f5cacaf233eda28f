// The sign-in state over an in-memory keychain and a scripted transport.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/device.hpp"
#include "app/core/time/time.hpp"
#include "app/core/auth/stored.hpp"
#include "app/core/language/language.hpp"
#include "app/core/words/words.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "testing/fake_transport.hpp"
#include "testing/memory_secret_store.hpp"

namespace {

using namespace core::auth;
using tovelo_testing::FakeTransport;
using tovelo_testing::MemorySecretStore;
namespace json = tovelo_common::json;

// Runs Auth over an in-memory keychain, a scripted network and a clock that tests move by hand.
// Fixture owns that state through shared pointers, and every make() builds a new Auth over it,
// which is how a restart is played. A test queues its answers first, calls Auth, then compares the
// stored text, the requests sent and the error. The main rules are that one identity is made and
// outlives sessions, that failures leave the stored item alone, and that a refresh replaces only
// the session it started from. The last tests check error texts and answer parsing without an
// Auth.
constexpr std::int64_t NOW = 1'767'225'600'000;  // 2026-01-01T00:00:00.000Z
// Must stay a usable seed: the refresh tests sign with the key that signing_key derives from it.
constexpr const char* SEED_B64 = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
constexpr const char* DEVICE = "8c0e4e2a-5b7d-4f3e-9a1c-2d3e4f5a6b7c";

// Wall time stands still unless a test moves it, which makes expiry limits and issued_at exact.
// The steady clock stays real.
class FixedClock final : public tovelo_common::clock::Clock {
 public:
  // Atomic because a refresh may read it on another thread, as in the test that holds the
  // transport.
  std::atomic<std::int64_t> ms{NOW};
  std::int64_t wall_ms() const override { return ms; }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

// Fails as the system source does when getentropy fails: with the system's text.
class FailingRandom final : public tovelo_common::random::RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<std::uint8_t>) override {
    return std::unexpected(std::string("Function not implemented"));
  }
};

struct Fixture {
  std::shared_ptr<MemorySecretStore::State> keychain = std::make_shared<MemorySecretStore::State>();
  std::shared_ptr<FakeTransport::Shared> net = std::make_shared<FakeTransport::Shared>();
  std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();

  // May be called more than once per test: the new Auth starts without a loaded item but sees the
  // same keychain text, answers and clock.
  std::unique_ptr<Auth> make(std::shared_ptr<tovelo_common::random::RandomSource> random =
                                 tovelo_common::random::system_random()) {
    return std::make_unique<Auth>(std::make_unique<MemorySecretStore>(keychain), std::make_unique<FakeTransport>(net),
                                  Auth::Options{clock, std::move(random)});
  }
  // Puts the text in directly, not through an Auth. Call it before the Auth under test first
  // loads, because an Auth keeps what it has read.
  void store(const StoredAuth& item) { keychain->text = write_item(item); }
  void answer(std::uint16_t status, json::Value body) {
    // The transport may be running on another thread, so the answers and the sent list are touched
    // under its mutex.
    std::lock_guard lock(net->mu);
    net->answers.push_back(Answer{status, std::move(body)});
  }
  std::size_t sent() {
    std::lock_guard lock(net->mu);
    return net->sent.size();
  }
};

// The expiry is the only part that varies. "tok-old" lets a test tell whether the token was
// replaced.
StoredAuth signed_in(std::string expires_at) {
  return StoredAuth{DEVICE, SEED_B64, Session{"ada@example.com", "tok-old", std::move(expires_at)}};
}

TEST(AuthTest, NoItemIsSignedOutAndIdentityIsMadeOnce) {
  Fixture f;
  auto auth = f.make();
  auto state = auth->state();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->signed_in());

  auto id = auth->identity();
  ASSERT_TRUE(id) << id.error().user_text();
  EXPECT_EQ(id->device_id.size(), 36u);
  // In the 8-4-4-4-12 form of a UUID, index 14 is the first digit of the third group (8 + 1 + 4 +
  // 1), which holds the version.
  EXPECT_EQ(id->device_id[14], '4');
  for (char c : id->device_id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
  auto seed = tovelo_common::encoding::base64_decode(id->secret_key);
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->size(), 32u);
  // 32 bytes make 11 groups of three, the last one padded, and each group becomes 4 characters:
  // 44.
  EXPECT_EQ(id->secret_key.size(), 44u);
  EXPECT_FALSE(id->session);
  // A signed-out item still has the session key, written as null and not left out.
  EXPECT_NE(f.keychain->text->find("\"session\":null"), std::string::npos);

  auto again = auth->identity();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  // The second identity() returned the existing item, so it must not have written again.
  EXPECT_EQ(f.keychain->writes, 1);
}

TEST(AuthTest, SavedItemReadsBackFromCacheAndAfterRestart) {
  Fixture f;
  const StoredAuth item = signed_in("2026-03-01T00:00:00.000Z");
  {
    auto auth = f.make();
    ASSERT_TRUE(auth->save(item));
    auto cached = auth->load();
    // load() has two layers: the outer one fails on a keychain error, the inner one is empty when
    // there is no item. Both are checked before the double dereference.
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ(**cached, item);
  }
  // The first Auth is gone by now, so this one can know the item only from the keychain text.
  auto restarted = f.make();
  auto loaded = restarted->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, item);
  auto state = restarted->state();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (AuthState{AuthState::SignedIn{"ada@example.com", DEVICE}}));
}

TEST(AuthTest, ReaderAcceptsOtherOrderExtraKeysAndWhiteSpace) {
  // Unknown keys are skipped at both levels whatever their value, which lets an item with added
  // fields still be read. White space after the closing brace is fine, while other trailing data
  // is refused in the next test.
  auto item = read_item(
      " {\n \"session\" : {\"expires_at\":\"E\", \"extra\": [1, {\"x\": null}], \"token\":\"T\",\"email\":\"a@b\"},"
      " \"future\": true, \"secret_key\": \"S\", \"device_id\": \"D\" } \n");
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(*item, (StoredAuth{"D", "S", Session{"a@b", "T", "E"}}));

  // A missing session key means the same as a null one: signed out, with the identity kept.
  auto no_session = read_item(R"({"device_id":"D","secret_key":"S"})");
  ASSERT_TRUE(no_session);
  EXPECT_FALSE(no_session->session);
}

TEST(AuthTest, UnreadableItemIsIgnoredWithAWarningThatQuotesNothing) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Stands in for a stored key in the first five texts, so the log line can be searched for it.
  const std::string key = "c2VjcmV0LXNlZWQtdGhhdC1tdXN0LW5vdC1sZWFrISE=";
  const std::vector<Case> cases = {
      {"not JSON", "secret " + key},
      {"session lacks token", R"({"device_id":"D","secret_key":")" + key + R"(","session":{"email":"e","expires_at":"x"}})"},
      {"duplicate key", R"({"device_id":"D","secret_key":")" + key + R"(","secret_key":")" + key + R"("})"},
      {"trailing data", R"({"device_id":"D","secret_key":")" + key + R"("} )" + key},
      {"number for a text", R"({"device_id":4242424242,"secret_key":")" + key + R"("})"},
      {"bool for a text", R"({"device_id":"D","secret_key":true})"},
      {"missing key", R"({"device_id":"D"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.keychain->text = c.text;
    // Installed before the Auth is made, so a warning from the first load is caught whenever it
    // comes.
    tovelo_common::log::Capture capture;
    auto auth = f.make();
    auto state = auth->state();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->signed_in());
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::warn);
    EXPECT_TRUE(lines[0].text.starts_with("ignoring an unreadable Keychain item: ")) << lines[0].text;
    // The warning may say where reading failed, but not what stood there.
    EXPECT_NE(lines[0].text.find(" at line "), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find(key), std::string::npos) << lines[0].text;
    // "4242" would come from the number given as device_id and "true" from the bool given as
    // secret_key, so wrongly typed values must not be quoted either.
    EXPECT_EQ(lines[0].text.find("4242"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find("true"), std::string::npos) << lines[0].text;

    // The next identity replaces it.
    auto id = auth->identity();
    ASSERT_TRUE(id);
    // The identity is made anew; a key that could still be picked out of the broken text is not
    // reused.
    EXPECT_NE(id->secret_key, key);
    EXPECT_EQ(*f.keychain->text, write_item(*id));
  }
}

TEST(AuthTest, KeychainReadFailureIsReportedAndTriedAgain) {
  Fixture f;
  f.store(signed_in("2026-03-01T00:00:00.000Z"));
  // Stays in force until it is reset, so state() and identity() below both run into it.
  f.keychain->fail_read = "the keychain is locked";
  auto auth = f.make();
  auto failed = auth->state();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AuthError::keychain("the keychain is locked"));
  EXPECT_EQ(failed.error().user_text(), "Keychain error: the keychain is locked");
  // A failed read must not pass for "no item". Otherwise identity() would make a new identity and
  // overwrite the one that is merely locked away.
  EXPECT_FALSE(auth->identity());

  f.keychain->fail_read.reset();
  auto state = auth->state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->signed_in());
  // Answered from the item the previous call kept, so it adds nothing to the read count.
  auth->state();
  EXPECT_EQ(f.keychain->reads, 3);  // two failures, then one read that is kept
}

TEST(AuthTest, FailedSaveKeepsThePreviousItem) {
  Fixture f;
  const StoredAuth before = signed_in("2026-03-01T00:00:00.000Z");
  f.store(before);
  auto auth = f.make();
  f.keychain->fail_write = "disk full";
  StoredAuth changed = before;
  changed.session.reset();
  auto saved = auth->save(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AuthError::keychain("disk full"));
  // The item an Auth holds may change only after the write succeeded. Otherwise load() would
  // report a sign-out that the keychain does not have.
  auto loaded = auth->load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, before);
}

TEST(AuthTest, StartSessionStoresTheAnswerOrNamesWhatIsMissing) {
  Fixture f;
  auto auth = f.make();
  auto id = auth->identity();
  ASSERT_TRUE(id);

  auto missing = auth->start_session(*id, json::Value::parse(R"({"user":{"email":"a@b"},"token":"t"})"));
  ASSERT_FALSE(missing);
  // The error carries status 200 because the server did answer; it is the body that cannot be
  // used.
  EXPECT_EQ(missing.error(),
            AuthError::service("bad_response", "The server's answer is missing /expires_at.", 200));
  // The answer is checked in full before anything is saved, so half a session is never stored.
  EXPECT_EQ(*f.keychain->text, write_item(*id));

  auto started = auth->start_session(
      *id, json::Value::parse(R"({"user":{"email":"Ada@Example.com"},"token":"t1","expires_at":"2026-02-01T00:00:00Z"})"));
  ASSERT_TRUE(started);
  // The pair is e-mail and device id, and the e-mail keeps the spelling the server sent.
  EXPECT_EQ(started->first, "Ada@Example.com");
  EXPECT_EQ(started->second, id->device_id);

  // Signing out and in again keeps the identity.
  auto item = **auth->load();
  // Signing out drops the session alone, so the identity() call below finds the old identity and
  // makes no new one.
  item.session.reset();
  ASSERT_TRUE(auth->save(item));
  auto again = auth->identity();
  ASSERT_TRUE(again);
  ASSERT_TRUE(auth->start_session(
      *again, json::Value::parse(R"({"user":{"email":"b@c"},"token":"t2","expires_at":"2026-02-01T00:00:00Z"})")));
  auto after = **auth->load();
  EXPECT_EQ(after.device_id, id->device_id);
  EXPECT_EQ(after.secret_key, id->secret_key);
  EXPECT_EQ(after.session->token, "t2");
}

TEST(AuthTest, ConcurrentFirstUsesMakeOneIdentity) {
  Fixture f;
  auto auth = f.make();
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  std::promise<void> go;
  // A shared future releases the threads together, so that their first calls overlap.
  auto start = go.get_future().share();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      start.wait();
      auto id = auth->identity();
      // Each thread writes its own element, so the vector needs no lock. A failed call leaves its
      // element empty.
      if (id) ids[i] = id->device_id;
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // A single write shows that looking for an item and saving a new one happen as one step.
  // Otherwise two threads could both find nothing and each save an identity.
  EXPECT_EQ(f.keychain->writes, 1);
}

TEST(AuthTest, RandomFailureGivesTheDeviceKeyErrorAndSavesNothing) {
  Fixture f;
  auto auth = f.make(std::make_shared<FailingRandom>());
  auto id = auth->identity();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), AuthError::crypto("Function not implemented"));
  EXPECT_EQ(id.error().user_text(), "Something is wrong with this Mac's device key: Function not implemented");
  // The failure comes before the write, so no item with an unfilled key is left behind.
  EXPECT_FALSE(f.keychain->text);
}

TEST(AuthTest, RandomFailureStopsARefreshBeforeAnythingIsSent) {
  // The refresh nonce comes from the random source too: its failure is the Crypto error, not an abort.
  Fixture f;
  f.store(signed_in("2026-01-01T01:00:00.000Z"));
  auto auth = f.make(std::make_shared<FailingRandom>());
  auto r = auth->refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AuthError::crypto("Function not implemented"));
  // The nonce is drawn before the request goes out, so without random bytes the server hears
  // nothing.
  EXPECT_EQ(f.sent(), 0u);
}

TEST(AuthTest, FreshTokenRefreshesOnlyWithin24Hours) {
  struct Case {
    const char* name;
    std::string expires_at;
    bool refresh;
  };
  // 24 h are 86,400,000 ms. One millisecond more keeps the old token, exactly that much already
  // refreshes, and an expiry that cannot be parsed counts as due.
  const std::vector<Case> cases = {
      {"24 h and 1 ms ahead", core::time::iso8601(NOW + 86'400'001), false},
      {"exactly 24 h ahead", core::time::iso8601(NOW + 86'400'000), true},
      {"in the past", core::time::iso8601(NOW - 1), true},
      {"not a timestamp", "next tuesday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.store(signed_in(c.expires_at));
    // Queued in every case, even where no request is expected; sent() below shows whether it was
    // asked for.
    f.answer(200, {{"token", "tok-new"}, {"expires_at", "2026-02-01T00:00:00.000Z"}});
    auto auth = f.make();
    auto token = auth->fresh_token();
    ASSERT_TRUE(token) << token.error().user_text();
    EXPECT_EQ(**token, c.refresh ? "tok-new" : "tok-old");
    EXPECT_EQ(f.sent(), c.refresh ? 1u : 0u);
  }
}

TEST(AuthTest, RefreshSendsASignedBodyWithAFreshNonceEachTime) {
  Fixture f;
  f.store(signed_in("2026-01-01T01:00:00.000Z"));
  f.answer(200, {{"token", "t1"}, {"expires_at", "2026-01-01T02:00:00.000Z"}});
  f.answer(200, {{"token", "t2"}, {"expires_at", "2026-01-01T03:00:00.000Z"}});
  auto auth = f.make();
  ASSERT_TRUE(auth->refresh());
  // Moves the wall clock by one second, so the second request must carry a new issued_at and not a
  // kept one.
  f.clock->ms += 1000;
  ASSERT_TRUE(auth->refresh());
  ASSERT_EQ(f.net->sent.size(), 2u);

  // The key comes from the stored seed alone, so an empty expiry does no harm here.
  auto key = signing_key(signed_in(""));
  ASSERT_TRUE(key);
  std::vector<std::string> nonces;
  for (std::size_t i = 0; i < 2; ++i) {
    const Request& r = f.net->sent[i];
    EXPECT_EQ(r.method, Method::Post);
    EXPECT_EQ(r.path, "/auth/refresh");
    // The old token is not sent along; the request is vouched for by the device signature in its
    // body.
    EXPECT_FALSE(r.token);
    ASSERT_TRUE(r.body);
    const json::Value& b = *r.body;
    EXPECT_EQ(b["device_id"], DEVICE);
    EXPECT_EQ(b["issued_at"], core::time::iso8601(NOW + static_cast<std::int64_t>(i) * 1000));
    const std::string nonce = b["nonce"];
    EXPECT_EQ(nonce.size(), 32u);
    nonces.push_back(nonce);
    // Rebuilt from the values in the body, so the signature verifies only if it covers the device
    // id, time and nonce that were actually sent.
    const std::string message = refresh_message(DEVICE, b["issued_at"].get<std::string>(), nonce);
    auto sig = tovelo_common::encoding::base64_decode(b["signature"].get<std::string>());
    ASSERT_TRUE(sig);
    // A 64-byte Ed25519 signature makes 22 groups of three, the last one padded, so 22 x 4 = 88
    // characters.
    EXPECT_EQ(b["signature"].get<std::string>().size(), 88u);
    EXPECT_EQ(tovelo_common::crypto::ed25519_verify(key->public_key, *sig, tovelo_common::crypto::bytes_of(message)),
              tovelo_common::crypto::VerifyResult::Ok);
    // The body keeps its keys in the order they were put in, with device_id first.
    EXPECT_EQ(tovelo_common::json::to_compact(b).find("{\"device_id\""), 0u);
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST(AuthTest, RefreshAnswersDecideWhatIsStored) {
  {
    SCOPED_TRACE("200 keeps the e-mail and stores the new token");
    Fixture f;
    f.store(signed_in("2026-01-01T01:00:00.000Z"));
    f.answer(200, {{"token", "tok-new"}, {"expires_at", "2026-02-01T00:00:00.000Z"}});
    auto auth = f.make();
    auto t = auth->refresh();
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "tok-new");
    // Reads the keychain text and not auth->load(), so the check sees what was stored and not what
    // the Auth remembers.
    auto stored = *read_item(*f.keychain->text);
    // The refresh answer has no e-mail, so it must be carried over from the old session.
    EXPECT_EQ(stored.session, (Session{"ada@example.com", "tok-new", "2026-02-01T00:00:00.000Z"}));
    EXPECT_EQ(std::get<AuthState::SignedIn>(auth->state()->value).email, "ada@example.com");
  }
  {
    SCOPED_TRACE("401 clears the session and later calls send nothing");
    Fixture f;
    f.store(signed_in("2026-01-01T01:00:00.000Z"));
    f.answer(401, {{"error", "signed_out"}});
    auto auth = f.make();
    auto t = auth->fresh_token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), AuthError::signed_out());
    EXPECT_EQ(t.error().user_text(), "Please sign in again.");
    auto stored = *read_item(*f.keychain->text);
    // A 401 ends the session but not the identity, so the next sign-in still comes from the same
    // device.
    EXPECT_FALSE(stored.session);
    EXPECT_EQ(stored.device_id, DEVICE);
    EXPECT_EQ(stored.secret_key, SEED_B64);
    auto after = auth->fresh_token();
    ASSERT_TRUE(after);
    // The call that met the 401 fails; later calls succeed with an empty token, because being
    // signed out is then a known state and needs no request.
    EXPECT_FALSE(*after);
    EXPECT_EQ(f.sent(), 1u);
  }
  {
    SCOPED_TRACE("503 without a body keeps the session");
    Fixture f;
    const auto item = signed_in("2026-01-01T01:00:00.000Z");
    f.store(item);
    f.answer(503, nullptr);
    auto auth = f.make();
    auto t = auth->refresh();
    ASSERT_FALSE(t);
    // Without a body there is no error code, so it stays empty and the text is chosen by the
    // status.
    EXPECT_EQ(t.error(), AuthError::service("", "The server had a problem. Try again in a minute.", 503));
    EXPECT_EQ(*read_item(*f.keychain->text), item);
  }
  {
    SCOPED_TRACE("200 without a token stores nothing");
    Fixture f;
    const auto item = signed_in("2026-01-01T01:00:00.000Z");
    f.store(item);
    // A number where a text belongs counts as missing, and the valid expires_at is not stored on
    // its own.
    f.answer(200, {{"token", 5}, {"expires_at", "x"}});
    auto auth = f.make();
    auto t = auth->refresh();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().user_text(), "The server's answer is missing /token.");
    EXPECT_EQ(*read_item(*f.keychain->text), item);
  }
  {
    SCOPED_TRACE("no session");
    Fixture f;
    auto auth = f.make();
    // refresh() needs a session and fails without one, whereas fresh_token() returns an empty
    // token.
    EXPECT_EQ(auth->refresh().error(), AuthError::signed_out());
    EXPECT_EQ(f.sent(), 0u);
  }
}

// A sign-out while a refresh is on its way stays a sign-out; a 401 that arrives after a new
// sign-in leaves the new session alone.
TEST(AuthTest, RefreshReplacesOnlyTheSessionItStartedFrom) {
  for (std::uint16_t status : {std::uint16_t{200}, std::uint16_t{401}}) {
    for (bool new_sign_in : {false, true}) {
      SCOPED_TRACE(testing::Message() << "status " << status << (new_sign_in ? ", new sign-in" : ", sign-out"));
      Fixture f;
      f.store(signed_in("2026-01-01T01:00:00.000Z"));
      f.answer(status, {{"token", "tok-refreshed"}, {"expires_at", "2026-02-01T00:00:00.000Z"}});
      // Makes the transport hold its answer back, so the stored item can change while the request
      // is under way.
      f.net->held = true;
      auto auth = f.make();
      auto pending = std::async(std::launch::async, [&] { return auth->refresh(); });
      {
        // Once the request is listed as sent, the refresh has already picked the session it starts
        // from. Changing the item earlier would test a different order.
        std::unique_lock lock(f.net->mu);
        f.net->cv.wait(lock, [&] { return !f.net->sent.empty(); });
      }
      // This load and the save below run while the refresh waits for its answer. They would hang
      // if Auth kept its lock during the request.
      StoredAuth meanwhile = **auth->load();
      meanwhile.session.reset();
      if (new_sign_in) meanwhile.session = Session{"bob@example.com", "tok-bob", "2026-03-01T00:00:00.000Z"};
      ASSERT_TRUE(auth->save(meanwhile));
      {
        // The flag changes under the mutex the transport waits with, so the wake-up below cannot
        // be missed.
        std::lock_guard lock(f.net->mu);
        f.net->held = false;
      }
      f.net->cv.notify_all();
      auto result = pending.get();
      // Holds for all four combinations: whatever the late answer says, the item saved in the
      // meantime stays.
      EXPECT_EQ(*read_item(*f.keychain->text), meanwhile);
      if (new_sign_in) {
        ASSERT_TRUE(result);
        // The caller gets the token that is valid now, neither the refreshed one for the old
        // session nor an error from its 401.
        EXPECT_EQ(*result, "tok-bob");
      } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), AuthError::signed_out());
      }
    }
  }
}

TEST(AuthTest, AuthorizedSendsTheFreshTokenOrNothingWhenSignedOut) {
  Fixture f;
  auto auth = f.make();
  auto none = auth->authorized(Method::Get, "/me/identities", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), AuthError::signed_out());
  EXPECT_EQ(f.sent(), 0u);

  // 30 days is well past the 24 h limit, so no refresh comes first. The LL matters: 2,592,000,000
  // ms does not fit a 32-bit int.
  f.store(signed_in(core::time::iso8601(NOW + 30LL * 86'400'000)));
  // A new Auth, because the item was put into the keychain behind the first one's back.
  auto fresh = f.make();
  f.answer(200, {{"identities", json::Value::array()}});
  auto answer = fresh->authorized(Method::Delete, "/me/identities/x", std::nullopt);
  ASSERT_TRUE(answer);
  // Exactly one request, so the token was used as stored, without a refresh before it.
  ASSERT_EQ(f.sent(), 1u);
  EXPECT_EQ(f.net->sent[0].token, "tok-old");
  EXPECT_EQ(f.net->sent[0].method, Method::Delete);
}

TEST(AuthTest, ErrorTextsAndFailureCodes) {
  struct Case {
    AuthError error;
    const char* text;
    const char* code;
  };
  // An empty service code is reported as "server", so failure_code() always has something to name
  // here. A network reason without a text of its own, such as "odd", is shown as it is, while the
  // listener's detail is left out of the user's text.
  const std::vector<Case> cases = {
      {AuthError::keychain("locked"), "Keychain error: locked", "keychain"},
      {AuthError::network("timed out"), "Can't reach the Tovelo server (timed out).", "network"},
      {AuthError::network("no connection"), "Can't reach the Tovelo server (no connection).", "network"},
      {AuthError::network("request failed"), "Can't reach the Tovelo server (request failed).", "network"},
      {AuthError::network("odd"), "Can't reach the Tovelo server (odd).", "network"},
      {AuthError::service("rate_limited", "Slow down.", 429), "Slow down.", "rate_limited"},
      {AuthError::service("", "Broken.", 500), "Broken.", "server"},
      {AuthError::signed_out(), "Please sign in again.", "signed_out"},
      {AuthError::crypto("bad"), "Something is wrong with this Mac's device key: bad", "crypto"},
      {AuthError::listener("bind failed"), "Tovelo couldn't get ready for your browser. Try again.", "listener"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.user_text(), c.text);
    EXPECT_EQ(c.error.failure_code(), c.code);
  }
}

TEST(AuthTest, ServerErrorAndStringField) {
  struct Case {
    std::uint16_t status;
    json::Value body;
    AuthError expected;
  };
  // Code and message are taken separately, and each counts only if it is a text: with error 7 the
  // code is empty but "Seven." is kept. Without a message the text depends on the status, with one
  // wording for 500 and 502 and another that names the number for 404 and 499.
  const std::vector<Case> cases = {
      {500, nullptr, AuthError::service("", "The server had a problem. Try again in a minute.", 500)},
      {404, nullptr, AuthError::service("", "The server answered with status 404.", 404)},
      {499, json::Value::array(), AuthError::service("", "The server answered with status 499.", 499)},
      {400, {{"error", "bad_email"}, {"message", "That address is odd."}},
       AuthError::service("bad_email", "That address is odd.", 400)},
      {400, {{"error", 7}, {"message", "Seven."}}, AuthError::service("", "Seven.", 400)},
      {502, {{"error", "down"}}, AuthError::service("down", "The server had a problem. Try again in a minute.", 502)},
  };
  for (const auto& c : cases) EXPECT_EQ(server_error(Answer{c.status, c.body}), c.expected) << c.body.dump();

  const auto body = json::Value::parse(R"({"token":5,"user":{"email":"e"},"n":null})");
  EXPECT_EQ(*string_field(body, "/user/email"), "e");
  // Covers a wrong type, a null, an object, an absent key, a step below a text, and "bad", which
  // is no JSON pointer for lack of a leading slash. Each must come back as an error, not as an
  // exception.
  for (const char* p : {"/token", "/n", "/user", "/missing", "/user/email/x", "bad"}) {
    auto r = string_field(body, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), AuthError::service("bad_response", std::string("The server's answer is missing ") + p + ".", 200));
  }
}

TEST(AuthTest, TextsFollowTheCurrentLanguage) {
  core::language::remember("de");
  EXPECT_EQ(AuthError::signed_out().user_text(), std::string(core::words::GERMAN[core::words::SIGN_IN_AGAIN]));
  // The reason is translated as well: "timed out" picks its own entry, which is then filled into
  // the German sentence.
  EXPECT_EQ(AuthError::network("timed out").user_text(),
            core::words::fill(core::words::GERMAN[core::words::CANT_REACH_SERVER],
                              {core::words::GERMAN[core::words::REASON_TIMED_OUT]}));
  // Other tests compare English texts, so the language has to be put back.
  core::language::remember("en");
  EXPECT_EQ(AuthError::signed_out().user_text(), "Please sign in again.");
}

}  // namespace
