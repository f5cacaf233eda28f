// The settings and activity commands through the command handler: their answers, refusals,
// events, and what language_set rebuilds.

#include "app/shell/settings_commands.hpp"

#include <gtest/gtest.h>

#include "app/core/activity/activity.hpp"
#include "app/core/app_core/core.hpp"
#include "app/core/language/language.hpp"
#include "app/core/open_at_login/open_at_login.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/startup.hpp"
#include "app/shell/tray.hpp"
#include "app/tests/system_support.hpp"
#include "testing/fake_shell.hpp"
#include "testing/support.hpp"

namespace {

using system_test::ScopedEnv;
using tovelo_common::json::Value;
using tovelo_testing::FakeShell;

// Runs each command as a window would: call() invokes it by name on the fake shell, the commands
// hook hands it to the real Handler, and the answer comes back as JSON text. Each test has its own
// database file in a temporary directory. Declaration order matters: run_ reads dir_ when it is
// built, and handler_ works on shell_ and tasks_, so it is declared after them and destroyed
// first.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(1, 1);
    handler_ = std::make_unique<shell::commands::Handler>(shell_, *tasks_);
    shell::Hooks hooks;
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)shell_.build(shell::AppContext{}, std::move(hooks));
    auto opened = core::Core::open(dir_ / "tovelo.sqlite");
    ASSERT_TRUE(opened);
    core_ = std::shared_ptr<core::Core>(std::move(*opened));
    shell_.state().put_core(core_);
  }
  // The language in use belongs to the whole process, not to one core. Left on another language,
  // it would break a later test that expects to start from "en".
  void TearDown() override { core::language::remember("en"); }
  FakeShell::Answer call(const std::string& name, const char* args = "{}") {
    auto f = shell_.invoke(name, Value::parse(args));
    return FakeShell::wait(f);
  }
  // The answer's JSON when it succeeded, else "error: " and its JSON.
  std::string answer(const std::string& name, const char* args = "{}") {
    auto a = call(name, args);
    // A failure is JSON too, so a plain text keeps its quotes and the expected strings have to
    // include them.
    return a.ok ? a.json : "error: " + a.json;
  }
  std::vector<FakeShell::Event> events_named(std::string_view name) const {
    std::vector<FakeShell::Event> out;
    for (auto& e : shell_.events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  tovelo_testing::TempDir dir_;
  FakeShell shell_;
  std::shared_ptr<core::Core> core_;
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
  ScopedEnv run_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

TEST_F(SettingsCommandsTest, PermissionsReadAndSet) {
  const std::string all_ask =
      R"([["printer","ask"],["network","ask"],["power","ask"],["cleanup","ask"],["apps","ask"],["devices","ask"],)"
      R"(["system","ask"],["settings","ask"]])";
  EXPECT_EQ(answer("permissions_get"), all_ask);
  EXPECT_EQ(answer("permissions_set", R"({"group":"printer","mode":"auto"})"), "null");
  EXPECT_EQ(answer("permissions_set", R"({"group":"settings","mode":"never"})"), "null");
  EXPECT_EQ(answer("permissions_get"),
            R"([["printer","auto"],["network","ask"],["power","ask"],["cleanup","ask"],["apps","ask"],)"
            R"(["devices","ask"],["system","ask"],["settings","never"]])");
  for (const char* args : {R"({"group":"camera","mode":"auto"})", R"({"group":"network","mode":"always"})",
                           R"({"group":"Network","mode":"ask"})", R"({"group":"network"})"}) {
    EXPECT_FALSE(call("permissions_set", args).ok) << args;
  }
  // Reading again shows that the refused calls wrote nothing, not even those whose group was
  // valid.
  EXPECT_EQ(answer("permissions_get"),
            R"([["printer","auto"],["network","ask"],["power","ask"],["cleanup","ask"],["apps","ask"],)"
            R"(["devices","ask"],["system","ask"],["settings","never"]])");
  // A stored mode that is not a word fails the read with the storage text.
  ASSERT_TRUE(core::settings::set_raw(core_->db(), "permission.power", R"("sometimes")"));
  auto bad = call("permissions_get");
  EXPECT_FALSE(bad.ok);
  // The stored text is well-formed JSON and still fails as a JSON error. The other seven groups
  // are fine, but the command gives no partial list.
  EXPECT_NE(bad.json.find("JSON"), std::string::npos) << bad.json;
}

TEST_F(SettingsCommandsTest, ActivityListLimits) {
  core::activity::ActivityLog log(core_->db());
  // 1003 rows are more than the cap of 1000, so a capped answer differs from a full one.
  for (int i = 0; i < 1003; ++i) {
    ASSERT_TRUE(log.record({std::nullopt, core::activity::ActivityKind::Check, "system.disk_space",
                            "row " + std::to_string(i), "ok", std::nullopt, std::nullopt}));
  }
  auto count = [&](const char* args) -> long {
    auto a = call("activity_list", args);
    if (!a.ok) return -1;
    return static_cast<long>(Value::parse(a.json).size());
  };
  // A missing or null limit means 100, and a given one is used as it is up to 1000. Anything above
  // that is lowered, not refused: 5000 gives 1000, and so does 4294967295, the largest u32.
  const std::pair<const char*, long> cases[] = {
      {"{}", 100},
      {R"({"limit":null})", 100},
      {R"({"limit":0})", 0},
      {R"({"limit":7})", 7},
      {R"({"limit":1000})", 1000},
      {R"({"limit":5000})", 1000},
      {R"({"limit":4294967295})", 1000},
  };
  for (const auto& [args, n] : cases) EXPECT_EQ(count(args), n) << args;
  // Newest first: the last row recorded leads.
  auto first = Value::parse(call("activity_list", R"({"limit":2})").json);
  EXPECT_EQ(first[0]["title"], "row 1002");
  EXPECT_EQ(first[1]["title"], "row 1001");
  EXPECT_GT(first[0]["id"].get<std::int64_t>(), first[1]["id"].get<std::int64_t>());

  // A limit outside u32, or not written as an integer, is refused instead of capped. 4294967296 is
  // one more than the largest accepted value, and 5.0 is refused although it equals a whole
  // number.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"limit":2.5})", ""},
      {R"({"limit":5.0})", ""},
      {R"({"limit":"5"})", ""},
  };
  for (const auto& [args, detail] : refused) {
    auto a = call("activity_list", args);
    ASSERT_FALSE(a.ok) << args;
    const std::string text = Value::parse(a.json).get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `limit` for command `activity_list`: ")) << text;
    EXPECT_TRUE(text.ends_with(detail)) << text;
  }
}

TEST_F(SettingsCommandsTest, UndoCommandsAnswerValuesNotFailures) {
  // No change was recorded, so neither id can be undone. The second id is the smallest signed
  // 64-bit integer, still a valid argument, so it gets an answer and not a refusal.
  EXPECT_EQ(answer("undo_available", R"({"undoId":12345})"), "false");
  EXPECT_EQ(answer("undo_available", R"({"undoId":-9223372036854775808})"), "false");
  auto undo = call("undo_change", R"({"undoId":7})");
  // The command itself succeeds. That the undo did not work is told inside the value, as a status
  // and a code.
  ASSERT_TRUE(undo.ok) << undo.json;
  auto outcome = Value::parse(undo.json);
  EXPECT_EQ(outcome["status"], "error");
  EXPECT_TRUE(outcome.contains("code"));
  // Arguments that are no signed 64-bit integer do fail the command: 7.5 has a fraction, and
  // 9223372036854775808 is one above the maximum.
  EXPECT_FALSE(call("undo_change", R"({"undoId":7.5})").ok);
  EXPECT_FALSE(call("undo_available", R"({"undoId":9223372036854775808})").ok);
}

// Fixes the system languages the commands see: Simplified Chinese first, then Canadian French. The
// other three variables are cleared so that the locale of the machine running the tests cannot
// change the list. These members are built before SetUp runs, so the environment is in place
// before the core opens.
class LanguageCommandsTest : public SettingsCommandsTest {
 protected:
  ScopedEnv language_{"LANGUAGE", "zh_Hans:fr_CA"};
  ScopedEnv all_{"LC_ALL", std::nullopt};
  ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
  ScopedEnv lang_{"LANG", std::nullopt};
};

TEST_F(LanguageCommandsTest, GetAndSetResolveFromTheSystemLanguages) {
  // Under "auto" the system list is tried in order: zh-Hans matches no language the app has, then
  // fr-CA matches "fr".
  EXPECT_EQ(answer("language_get"), R"({"choice":"auto","system":["zh-Hans","fr-CA"],"language":"fr"})");
  EXPECT_EQ(core::language::now(), "en");  // asking changes nothing
  EXPECT_EQ(answer("language_set", R"({"choice":"it"})"),
            R"({"choice":"it","system":["zh-Hans","fr-CA"],"language":"it"})");
  EXPECT_EQ(core::language::now(), "it");
  EXPECT_EQ(answer("language_get"), R"({"choice":"it","system":["zh-Hans","fr-CA"],"language":"it"})");
  EXPECT_EQ(answer("language_set", R"({"choice":"auto"})"),
            R"({"choice":"auto","system":["zh-Hans","fr-CA"],"language":"fr"})");
  {
    // Replaces the fixture's value inside this block. The next answer already shows the new list,
    // so the environment is read again for the command and not once at start. With no match left,
    // the language falls back to "en".
    ScopedEnv only_chinese("LANGUAGE", "zh_Hans");
    EXPECT_EQ(answer("language_set", R"({"choice":"auto"})"),
              R"({"choice":"auto","system":["zh-Hans"],"language":"en"})");
  }
}

TEST_F(LanguageCommandsTest, RefusedChoicesChangeNothing) {
  // "pt" is neither the fallback nor what "auto" gives here, so a refusal that quietly reset the
  // choice would show.
  ASSERT_EQ(answer("language_set", R"({"choice":"pt"})").find("error"), std::string::npos);
  shell_.clear_ops();
  for (const char* choice : {"DE", "de-DE", "system", "", "Auto"}) {
    const std::string args = std::string(R"({"choice":")") + choice + "\"}";
    EXPECT_EQ(answer("language_set", args.c_str()),
              "error: " + shell::commands::json_text(std::string("not a language Tovelo speaks: ") + choice));
  }
  // now() gives the language in use and language_get the choice that was set; a refusal has to
  // leave both alone.
  EXPECT_EQ(core::language::now(), "pt");
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(answer("language_get"), R"({"choice":"pt","system":["zh-Hans","fr-CA"],"language":"pt"})");
}

TEST_F(LanguageCommandsTest, SetRelabelsTheTrayAndTheMenuBarInEveryLanguageThenTellsTheWindows) {
  ASSERT_TRUE(shell::tray::build(shell_));
  // Set once, before the loop: relabelling has to keep the tone, which the tone-2.png check
  // confirms for each language.
  shell::tray::set_tone(shell_, 2);
  std::vector<std::string> menu_bar_languages;
  // This relabel step records now() at the moment it is called, so if it ran before the language
  // changed, it would record the previous code. The lambda refers to a local vector and must not
  // be called after the test body ends.
  shell_.state().put(std::make_shared<shell::commands::MenuBarRelabel>(
      shell::commands::MenuBarRelabel{[&](shell::Shell&) { menu_bar_languages.emplace_back(core::language::now()); }}));
  for (std::string_view code : core::language::CODES) {
    shell_.clear_ops();
    const std::string args = R"({"choice":")" + std::string(code) + "\"}";
    auto a = call("language_set", args.c_str());
    ASSERT_TRUE(a.ok) << a.json;
    const auto& w = core::words::for_code(code);
    const auto tray = shell_.tray();
    EXPECT_EQ(tray.menu.items[0].label, w[core::words::OPEN_APP]) << code;
    EXPECT_EQ(tray.menu.items[1].label, std::string(w[core::words::QUICK_BAR]) + "  ⌥ Space") << code;
    EXPECT_EQ(tray.menu.items[3].label, core::words::fill(w[core::words::CONTACT_US], {"support@tovelo.app"})) << code;
    EXPECT_EQ(tray.menu.items[5].label, w[core::words::QUIT_APP]) << code;
    EXPECT_EQ(tray.icon.filename(), "tone-2.png");
    EXPECT_EQ(menu_bar_languages.back(), code);
    auto sent = events_named("language");
    ASSERT_EQ(sent.size(), 1u) << code;
    EXPECT_EQ(sent[0].window, "");
    EXPECT_EQ(sent[0].payload, a.json);
  }
  // The language already in use runs every step again.
  shell_.clear_ops();
  // The loop leaves the last entry of CODES in use, so "pt" is a repeat only while it is that
  // entry.
  ASSERT_TRUE(call("language_set", R"({"choice":"pt"})").ok);
  EXPECT_EQ(events_named("language").size(), 1u);
  // Six codes in the loop plus this repeat. The number has to change when a language is added to
  // CODES.
  EXPECT_EQ(menu_bar_languages.size(), 7u);
  // A window that cannot hear it does not fail the command.
  shell_.fail_emit = true;
  EXPECT_TRUE(call("language_set", R"({"choice":"en"})").ok);
  EXPECT_EQ(shell_.tray().menu.items[0].label, "Open Tovelo");
}

TEST_F(SettingsCommandsTest, WatchCommandsAnswerTheStatusAndTellTheWindows) {
  EXPECT_EQ(answer("watch_status"), R"({"on":true,"busy":null,"put_off":{}})");
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_EQ(answer("watch_set", R"({"on":false})"), R"({"on":false,"busy":null,"put_off":{}})");
  ASSERT_EQ(events_named("watch").size(), 1u);
  EXPECT_EQ(events_named("watch")[0].payload, R"({"on":false,"busy":null,"put_off":{}})");

  shell_.clear_ops();
  // Refused in turn: the prefix with no app after it, an unknown word, an app id with a space in
  // it, and a name in upper case.
  for (const char* card : {"busy_app:", "disk", "busy_app:a b", "DISK_FULL"}) {
    const std::string args = std::string(R"({"card":")") + card + "\"}";
    EXPECT_EQ(answer("watch_put_off", args.c_str()),
              "error: " + shell::commands::json_text(std::string("unknown card ") + card));
  }
  EXPECT_TRUE(shell_.events().empty());
  auto a = call("watch_put_off", R"({"card":"busy_app:us.zoom.xos"})");
  ASSERT_TRUE(a.ok) << a.json;
  auto status = Value::parse(a.json);
  // Just the key is checked here; the value stored under it is not compared.
  EXPECT_TRUE(status["put_off"].contains("busy_app:us.zoom.xos"));
  ASSERT_EQ(events_named("watch").size(), 1u);
  EXPECT_EQ(events_named("watch")[0].payload, a.json);
  EXPECT_FALSE(call("watch_set", R"({"on":"yes"})").ok);
  shell_.fail_emit = true;
  EXPECT_TRUE(call("watch_set", R"({"on":true})").ok);
}

TEST_F(SettingsCommandsTest, OpenAtLoginForThisCopyAndForAnInstalledOne) {
  // The test program is not installed.
  EXPECT_EQ(answer("open_at_login_get"), R"({"on":false,"available":false})");
  EXPECT_EQ(answer("open_at_login_set", R"({"on":true})"),
            "error: " + shell::commands::json_text(core::words::ENGLISH[core::words::LOGIN_NOT_IN_APPLICATIONS]));

  // Lays out an installed copy: bin next to share/tovelo under one prefix is enough for the
  // backend to report itself available. The program file itself is not created.
  std::filesystem::create_directories(dir_ / "prefix/bin");
  std::filesystem::create_directories(dir_ / "prefix/share/tovelo");
  // The directories above this file do not exist yet, so turning the setting on has to create
  // them.
  const auto entry = dir_ / "config/autostart/app.tovelo.desktop.desktop";
  shell_.state().put<core::open_at_login::Backend>(
      std::make_shared<core::open_at_login::AutostartBackend>(entry, (dir_ / "prefix/bin/tovelo-desktop").string()));
  EXPECT_EQ(answer("open_at_login_get"), R"({"on":false,"available":true})");
  EXPECT_EQ(answer("open_at_login_set", R"({"on":true})"), R"({"on":true,"available":true})");
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(answer("open_at_login_get"), R"({"on":true,"available":true})");
  EXPECT_EQ(answer("open_at_login_set", R"({"on":false})"), R"({"on":false,"available":true})");
  EXPECT_FALSE(call("open_at_login_set", R"({"on":1})").ok);
}

TEST_F(SettingsCommandsTest, SettingsAppAndPages) {
  EXPECT_EQ(answer("macos_major"), "13");  // no sw_vers on this machine
  EXPECT_EQ(answer("settings_app_name"), R"("System Settings")");
  // The message puts the page name in quotes, and JSON escapes those inside the answer's own
  // quotes.
  EXPECT_EQ(answer("open_settings_page", R"({"page":"WiFi"})"), R"(error: "unknown settings page \"WiFi\"")");
  EXPECT_FALSE(call("open_settings_page", R"({"page":null})").ok);
}

}  // namespace
