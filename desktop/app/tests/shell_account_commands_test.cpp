// The account commands through the command handler against the service double: their answers as
// the page sees them (JSON text, keys in order), their failure texts, what they ask of the
// service client, and the browser sign-in's sink.
#include <gtest/gtest.h>

#include "app/core/app_core/core.hpp"
#include "app/core/auth/http_transport.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/sign_in_sink.hpp"
#include "app/tests/shell_support.hpp"
#include "common/log/log.hpp"
#include "testing/fake_browser.hpp"
#include "testing/fake_shell.hpp"
#include "testing/memory_secret_store.hpp"
#include "testing/service_double/service_double.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;
using tovelo_common::json::Value;
using tovelo_testing::AccountApi;
using tovelo_testing::FakeBrowser;
using tovelo_testing::FakeShell;
using tovelo_testing::HttpReply;
using Ops = std::vector<std::string>;

// Failures reach the page as JSON strings, so the quotes are part of the expected text.
constexpr const char* NOT_WAITING = "\"No sign-in is waiting. Start again.\"";
constexpr const char* NO_BROWSER = "\"We couldn't open your browser. Try again.\"";

// Runs the account commands over the real Auth and HttpTransport against the service double;
// secrets stay in memory, and client_ records what it is asked to do. Members are destroyed from
// the bottom up, so core_ and shell_, which share the core, go before service_ and dir_, which the
// core relies on.
class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(2, 2);
    handler_ = std::make_unique<shell::commands::Handler>(shell_, *tasks_);
    shell::Hooks hooks;
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)shell_.build(shell::AppContext{}, std::move(hooks));
    shell_.add_window(std::string(shell::main_label));

    core::auth::HttpTransport::Options o;
    // The double has its own certificate authority, so the transport has to be given that file to
    // connect to it.
    o.extra_ca_file = service_.ca_file();
    core::Core::Options options;
    options.auth = std::make_shared<core::auth::Auth>(std::make_unique<tovelo_testing::MemorySecretStore>(keychain_),
                                                      std::make_unique<core::auth::HttpTransport>(service_.base_url(), o));
    auto opened = core::Core::open(dir_ / "tovelo.sqlite", std::move(options));
    ASSERT_TRUE(opened);
    core_ = std::shared_ptr<core::Core>(std::move(*opened));
    shell_.state().put_core(core_);
    shell_.state().put_client(client_);
  }
  // Ends a browser sign-in that a test left waiting, before the objects it uses are destroyed.
  void TearDown() override { core_->auth()->oauth_cancel(); }

  FakeShell::Answer call(const std::string& name, Value args = Value::object()) {
    auto f = shell_.invoke(name, std::move(args));
    return FakeShell::wait(f);
  }
  // Call this before auth_oauth_start, so that the opener is already in the shell's state when the
  // command needs it.
  void use_browser(FakeBrowser& browser) {
    (void)shell_.state().put(std::make_shared<shell::SignInOpener>(shell::SignInOpener{browser.opener()}));
  }
  // Goes through the whole email sign-in, for tests that need a session first; the double accepts
  // the code 123456. It leaves a "connect" in client_'s record, which later comparisons have to
  // count in.
  std::string sign_in(const std::string& email) {
    EXPECT_TRUE(call("auth_request_code", {{"email", email}}).ok);
    auto v = call("auth_verify_code", {{"email", email}, {"code", "123456"}});
    EXPECT_TRUE(v.ok) << v.json;
    return core_->auth()->load().value()->device_id;
  }
  std::vector<FakeShell::Event> events_named(const std::string& name) {
    std::vector<FakeShell::Event> out;
    for (auto& e : shell_.events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The outcome of a browser sign-in arrives after the command has answered, so this polls: up to
  // 750 rounds of 20 ms, about 15 seconds, ending early once the event is there. False means the
  // wait ran out.
  bool wait_for_event(const std::string& name) {
    for (int i = 0; i < 750 && events_named(name).empty(); ++i) std::this_thread::sleep_for(20ms);
    return !events_named(name).empty();
  }

  tovelo_testing::TempDir dir_;
  tovelo_testing::ServiceDouble service_;
  std::shared_ptr<tovelo_testing::MemorySecretStore::State> keychain_ =
      std::make_shared<tovelo_testing::MemorySecretStore::State>();
  FakeShell shell_;
  std::shared_ptr<shell_test::RecordingClient> client_ = std::make_shared<shell_test::RecordingClient>();
  std::shared_ptr<core::Core> core_;
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
};

// Answers that hold whatever the account's state: refusals before any request, the commands
// that act on a pending browser sign-in while none is pending, and argument errors.
TEST_F(AccountCommandsTest, AnswersWithNothingPendingAndRefusalsBeforeAnyRequest) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // A text ending in ": " is compared as a beginning only; any other has to match in full.
    std::string answer;
  };
  // Provider words are matched exactly: Google with a capital and "apple " with a space are
  // refused like the unknown yahoo. auth_oauth_continue says that no sign-in is waiting even when
  // its arguments are in order, but an argument of the wrong type is reported first.
  const std::vector<Case> cases = {
      {"auth_state", "{}", true, R"({"state":"signed_out"})"},
      {"auth_oauth_cancel", "{}", true, "null"},
      {"auth_oauth_reopen", "{}", false, NOT_WAITING},
      {"auth_oauth_continue", "{}", false, NOT_WAITING},
      {"auth_oauth_continue", R"({"email":"a@b.c","emailCode":"123456"})", false, NOT_WAITING},
      {"auth_oauth_start", R"({"provider":"Google"})", false, "\"That way to sign in is not available.\""},
      {"auth_oauth_start", R"({"provider":"yahoo"})", false, "\"That way to sign in is not available.\""},
      {"identity_add", R"({"provider":"apple "})", false, "\"That way to sign in is not available.\""},
      {"identity_remove", R"({"id":"abc"})", false, "\"That way to sign in is unknown.\""},
      {"identities_list", "{}", false, "\"Please sign in again.\""},
      {"auth_delete_account", "{}", false, "\"Please sign in again.\""},
      {"auth_providers", "{}", true, R"(["apple","google","microsoft"])"},
      {"auth_request_code", "{}", false,
       "\"invalid args `email` for command `auth_request_code`: command auth_request_code missing required key "
       "email\""},
      {"auth_verify_code", R"({"email":"a@b.c","code":7})", false,
       "\"invalid args `code` for command `auth_verify_code`: "},
      {"auth_oauth_continue", R"({"email":null,"emailCode":5})", false,
       "\"invalid args `emailCode` for command `auth_oauth_continue`: "},
  };
  for (const Case& c : cases) {
    auto a = call(c.command, Value::parse(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args << " " << a.json;
    // The ten task commands answer off the main thread, the other three on it.
    const bool on_main = std::string_view(c.command).starts_with("auth_oauth_cancel") ||
                         std::string_view(c.command) == "auth_oauth_reopen" || std::string_view(c.command) == "auth_state";
    // The test calls invoke from its own thread, which counts as the main thread here; a command
    // that runs on tasks_ answers from another.
    EXPECT_EQ(a.thread == std::this_thread::get_id(), on_main) << c.command;
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(a.json.starts_with(c.answer)) << c.command << " " << a.json;
    } else {
      EXPECT_EQ(a.json, c.answer) << c.command << " " << c.args;
    }
  }
  // None of these reached the service beyond the provider list; only the deletion stopped the
  // client first.
  for (const auto& r : service_.requests()) EXPECT_EQ(r.path, "/api/auth/providers") << r.method << " " << r.path;
  // Both come from auth_delete_account, which stops the client before it finds that nobody is
  // signed in. A deletion that goes through adds forget_conversation and clear_outgoing, so their
  // absence shows that this one went no further.
  EXPECT_EQ(client_->names(), (Ops{"end user_closed", "disconnect"}));
}

TEST_F(AccountCommandsTest, EmailCodeSignInAnswersItsRecordsAndConnectsOnlyWhenRight) {
  auto asked = call("auth_request_code", {{"email", " ada@example.com "}});
  ASSERT_TRUE(asked.ok) << asked.json;
  EXPECT_EQ(asked.json, "null");
  // The spaces around the address are removed before the request is sent.
  EXPECT_EQ(service_.accounts().mailed_to(), Ops{"ada@example.com"});

  // A wrong code is an answer with ok false, not a failed command, and it does not use up the
  // mailed code: 123456 still works afterwards.
  auto wrong = call("auth_verify_code", {{"email", "ada@example.com"}, {"code", "000000"}});
  ASSERT_TRUE(wrong.ok) << wrong.json;
  EXPECT_EQ(wrong.json, R"({"ok":false,"error":"code_invalid"})");
  EXPECT_EQ(client_->names(), Ops{});

  auto right = call("auth_verify_code", {{"email", "ada@example.com"}, {"code", "123456"}});
  ASSERT_TRUE(right.ok) << right.json;
  // The device id is not known in advance, so it is taken from the stored session and compared
  // with what the command answered.
  const std::string device = core_->auth()->load().value()->device_id;
  EXPECT_EQ(right.json, R"({"ok":true,"email":"ada@example.com","device_id":")" + device + "\"}");
  EXPECT_EQ(client_->names(), Ops{"connect"});

  auto state = call("auth_state");
  EXPECT_EQ(state.json, R"({"state":"signed_in","email":"ada@example.com","device_id":")" + device + "\"}");
}

TEST_F(AccountCommandsTest, ServiceFailuresAreTheirUserTexts) {
  service_.script("POST", "/api/auth/request-code",
                  HttpReply::json(429, {{"code", "rate_limited"}, {"message", "Slow down a little."}}));
  EXPECT_EQ(call("auth_request_code", {{"email", "ada@example.com"}}).json, "\"Slow down a little.\"");
  // Unknown providers are left out and the service's order is kept: microsoft, yahoo, google
  // becomes microsoft, google.
  service_.script("GET", "/api/auth/providers", HttpReply::json(200, {{"providers", {"microsoft", "yahoo", "google"}}}));
  EXPECT_EQ(call("auth_providers").json, R"(["microsoft","google"])");
  // A reply without the providers key gives an empty list, not a failure.
  service_.script("GET", "/api/auth/providers", HttpReply::json(200, Value::object()));
  EXPECT_EQ(call("auth_providers").json, "[]");
}

TEST_F(AccountCommandsTest, IdentitiesArePassedOnAsDataAndRemovedByTheirId) {
  sign_in("ada@example.com");
  // Markup in the service's answer stays text inside the JSON the page gets.
  const Value listed = {{"email", {{"address", "<b>ada</b>@example.com"}, {"codes_reach", true}, {"private_relay", false}}},
                        {"identities", Value::array({{{"id", "8c2a4f8e-1f0b-4a57-9d3e-0e7c4b1d2a90"},
                                                      {"provider", "google"},
                                                      {"email", nullptr},
                                                      {"private_relay", false}}})}};
  service_.script("GET", "/api/me/identities", HttpReply::json(200, listed));
  auto list = call("identities_list");
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(Value::parse(list.json), listed);
  EXPECT_NE(list.json.find("\"<b>ada</b>@example.com\""), std::string::npos);

  service_.script("DELETE", "/api/me/identities/8c2a4f8e-1f0b-4a57-9d3e-0e7c4b1d2a90", HttpReply::empty(204));
  // The id is trimmed and put in lower case before it goes into the path, so the request meets the
  // reply scripted for the lower-case path.
  auto removed = call("identity_remove", {{"id", "  8C2A4F8E-1F0B-4A57-9D3E-0E7C4B1D2A90 "}});
  EXPECT_TRUE(removed.ok) << removed.json;
  EXPECT_EQ(removed.json, "null");
  EXPECT_EQ(service_.requests_to("/api/me/identities/8c2a4f8e-1f0b-4a57-9d3e-0e7c4b1d2a90").size(), 1u);
}

TEST_F(AccountCommandsTest, SignOutAndDeletionEndTheProblemAndStopTheClientFirst) {
  sign_in("ada@example.com");
  auto* recording = client_.get();

  auto out = call("auth_sign_out");
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.json, "null");
  // The "connect" is from sign_in(). Order counts: "end user_closed" has to come while the client
  // is still connected, so "disconnect" follows it.
  EXPECT_EQ(recording->names(), (Ops{"connect", "end user_closed", "disconnect", "clear_outgoing"}));
  EXPECT_EQ(call("auth_state").json, R"({"state":"signed_out"})");
  EXPECT_EQ(service_.requests_to("/api/auth/logout").size(), 1u);

  sign_in("ada@example.com");
  auto deleted = call("auth_delete_account");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  const Ops all = recording->names();
  // Five entries come before the deletion: four from the first sign-in and sign-out, and the
  // "connect" of the second sign-in. The check keeps begin() + 5 within the vector.
  ASSERT_GE(all.size(), 5u);
  const Ops after(all.begin() + 5, all.end());
  // Deletion adds forget_conversation, which signing out does not.
  EXPECT_EQ(after, (Ops{"end user_closed", "disconnect", "forget_conversation", "clear_outgoing"}));
  EXPECT_FALSE(service_.accounts().account_exists("ada@example.com"));
  EXPECT_EQ(call("auth_state").json, R"({"state":"signed_out"})");
}

TEST_F(AccountCommandsTest, BrowserSignInAnswersNullThenSendsTheOutcomeAfterConnecting) {
  // The callback has the double grant the sign-in that belongs to the given state, for the account
  // the event has to name.
  FakeBrowser browser(FakeBrowser::Act::Code, [this](const std::string& state) {
    return service_.accounts().grant(state, AccountApi::Grant{"bea@example.com", std::nullopt});
  });
  use_browser(browser);
  auto started = call("auth_oauth_start", {{"provider", "google"}});
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(started.json, "null");
  ASSERT_TRUE(wait_for_event("sign_in"));
  const auto events = events_named("sign_in");
  ASSERT_EQ(events.size(), 1u);
  // Once the event is seen, the session has to be stored and the client connected, so a window can
  // act on the event at once.
  const std::string device = core_->auth()->load().value()->device_id;
  EXPECT_EQ(events[0].payload, R"({"outcome":"signed_in","email":"bea@example.com","device_id":")" + device + "\"}");
  EXPECT_EQ(client_->names(), Ops{"connect"});
  // The browser's return brought the main window forward.
  const auto main = shell_.window(std::string(shell::main_label));
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
}

TEST_F(AccountCommandsTest, ABrowserThatCannotOpenCancelsTheStartButNotAReopen) {
  FakeBrowser browser(FakeBrowser::Act::Never);
  browser.fail_open("no browser here");
  use_browser(browser);
  // Has to exist before the call, since the warning is logged during it. The log gets the
  // browser's own reason, the page just the general text.
  tovelo_common::log::Capture log;
  auto started = call("auth_oauth_start", {{"provider", "microsoft"}});
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.json, NO_BROWSER);
  EXPECT_TRUE(log.contains(spdlog::level::warn, "tovelo_desktop_lib::core::auth",
                           "could not open the browser for sign-in: no browser here"));
  // The failed start leaves no attempt behind, so there is nothing to reopen.
  EXPECT_EQ(call("auth_oauth_reopen").json, NOT_WAITING);
}

TEST_F(AccountCommandsTest, AReopenThatFailsKeepsTheAttemptAndAWorkingOneOpensThePageAgain) {
  // This browser opens pages but does not come back from them, which keeps the attempt waiting
  // until the test cancels it.
  FakeBrowser browser(FakeBrowser::Act::Never);
  use_browser(browser);
  ASSERT_TRUE(call("auth_oauth_start", {{"provider", "apple"}}).ok);
  ASSERT_TRUE(browser.wait_for_visits(1));
  auto again = call("auth_oauth_reopen");
  EXPECT_TRUE(again.ok) << again.json;
  ASSERT_TRUE(browser.wait_for_visits(2));
  // The same page means the same attempt: reopening does not start a new one.
  EXPECT_EQ(browser.visits()[1].page, browser.visits()[0].page);

  browser.fail_open("gone");
  EXPECT_EQ(call("auth_oauth_reopen").json, NO_BROWSER);
  // oauth_url() holds a value while an attempt is waiting: still there after the failed reopen,
  // gone after the cancel.
  EXPECT_TRUE(core_->auth()->oauth_url());
  EXPECT_EQ(call("auth_oauth_cancel").json, "null");
  EXPECT_FALSE(core_->auth()->oauth_url());
  EXPECT_TRUE(events_named("sign_in").empty());
}

// Drives the sink directly, with no core or service behind it.
TEST(WindowSignInTest, OnlySignedInConnectsAndAFailedSendIsLogged) {
  struct Case {
    core::auth::SignInOutcome outcome;
    bool fail_emit;
    Ops client_ops;
  };
  // Only SignedIn leads to a connect, and it does so even when the event cannot be sent, as in the
  // second row. The other outcomes leave the client alone but are still meant for the window.
  const std::vector<Case> cases = {
      {{core::auth::SignInOutcome::SignedIn{"a@b.c", "d1"}}, false, {"connect"}},
      {{core::auth::SignInOutcome::SignedIn{"a@b.c", "d1"}}, true, {"connect"}},
      {{core::auth::SignInOutcome::Cancelled{}}, false, {}},
      {{core::auth::SignInOutcome::Failed{"network", "Can't reach the Tovelo server (no connection)."}}, true, {}},
      {{core::auth::SignInOutcome::EmailNeeded{"apple", std::nullopt}}, false, {}},
  };
  for (const Case& c : cases) {
    FakeShell app;
    app.fail_emit = c.fail_emit;
    auto client = std::make_shared<shell_test::RecordingClient>();
    tovelo_common::log::Capture log;
    shell::WindowSignIn sink(app, client);
    sink.finished(c.outcome);
    EXPECT_EQ(client->names(), c.client_ops) << c.outcome.serialize();
    if (c.fail_emit) {
      EXPECT_TRUE(log.contains(spdlog::level::warn, "tovelo_desktop_lib",
                               "could not send the sign-in outcome to the window: the window is gone"));
    } else {
      ASSERT_EQ(app.events().size(), 1u);
      EXPECT_EQ(app.events()[0].name, "sign_in");
      EXPECT_EQ(app.events()[0].payload, c.outcome.serialize());
    }
  }
}

}  // namespace
