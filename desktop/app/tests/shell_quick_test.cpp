// The quick bar through its shortcut, its focus watch and its three commands, on a shell without
// windows that records what was done to which window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/shell/commands.hpp"
#include "app/shell/quick_bar.hpp"
#include "app/shell/startup.hpp"
#include "app/tests/shell_support.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"

namespace {

using tovelo_common::json::Value;
using tovelo_testing::FakeShell;
namespace quick_bar = shell::quick_bar;

// Drives the quick bar on a fake shell with the windows "main" and "quick", where a shortcut
// press, a focus change or a command ends in recorded window operations and events. Commands go
// from `call` through the shell's hook to the real command handler, so argument checks and JSON
// answers are covered too. `SetUp` adds the windows before it registers the shortcut and the focus
// watch, then empties the record, so each test of this fixture sees just what it caused itself.
class QuickBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(1, 1);
    handler_ = std::make_unique<shell::commands::Handler>(app_, *tasks_);
    shell::Hooks hooks;
    // The hook looks up `handler_` through `this` at each call, so the fixture must keep the
    // handler alive for as long as commands are invoked.
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)app_.build(shell::AppContext{}, std::move(hooks));
    app_.add_window("main");
    app_.add_window("quick");
    ASSERT_TRUE(quick_bar::register_(app_));
    quick_bar::watch_focus(app_);
    // Registering the shortcut is recorded as an operation as well and would otherwise head the
    // lists that the tests compare.
    app_.clear_ops();
  }
  // Waits for the answer before returning, so the window state and the records can be read
  // straight afterwards.
  FakeShell::Answer call(const std::string& name, Value args = Value::object()) {
    auto f = app_.invoke(name, std::move(args));
    return FakeShell::wait(f);
  }
  // The parsed value is dereferenced at once, so only well-formed JSON may be passed in.
  static Value args(const char* json) { return *tovelo_common::json::read_value(json); }
  // Gives "name payload" for events recorded for exactly this window, such as "quick_shown null".
  // An empty name picks those recorded with no window name.
  std::vector<std::string> events_to(const std::string& window) const {
    std::vector<std::string> out;
    for (const auto& e : app_.events()) {
      if (e.window == window) out.push_back(e.name + " " + e.payload);
    }
    return out;
  }

  // Members are destroyed in reverse order: the handler goes first, then the runner and the shell
  // it was built on.
  FakeShell app_;
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
};

TEST_F(QuickBarTest, TheShortcutTogglesTheBarAndOnlyItsPageHearsItWasShown) {
  ASSERT_TRUE(app_.press("<Alt>space"));
  EXPECT_EQ(app_.ops(), (std::vector<std::string>{"center quick", "show quick", "focus quick"}));
  EXPECT_TRUE(app_.window("quick").visible);
  EXPECT_TRUE(app_.window("quick").focused);
  EXPECT_EQ(events_to("quick"), std::vector<std::string>{"quick_shown null"});
  EXPECT_TRUE(events_to("main").empty());
  EXPECT_TRUE(events_to("").empty());

  app_.clear_ops();
  ASSERT_TRUE(app_.press("<Alt>space"));
  // The second press hides the bar and puts its size back to 620 by 92, so the next showing starts
  // from the small bar.
  EXPECT_EQ(app_.ops(), (std::vector<std::string>{"hide quick", "set_size quick"}));
  EXPECT_FALSE(app_.window("quick").visible);
  EXPECT_EQ(app_.window("quick").width, 620);
  EXPECT_EQ(app_.window("quick").height, 92);
}

TEST_F(QuickBarTest, LosingTheFocusHidesTheBarAndResetsItsSize) {
  quick_bar::show(app_);
  // Growing the bar to 250 first is what makes the reset to 92 visible further down.
  ASSERT_TRUE(call("quick_resize", args(R"({"height":250})")).ok);
  // Gaining focus must leave the bar open, or it would vanish as soon as it was shown.
  app_.window_event("quick", shell::WindowEvent::Kind::focus_in);
  EXPECT_TRUE(app_.window("quick").visible);
  app_.window_event("quick", shell::WindowEvent::Kind::focus_out);
  EXPECT_FALSE(app_.window("quick").visible);
  EXPECT_EQ(app_.window("quick").height, 92);
  EXPECT_FALSE(app_.window("main").visible);  // the main window is left alone
}

TEST_F(QuickBarTest, ResizeKeepsTheHeightBetweenFloorAndCeiling) {
  struct Case {
    const char* args;
    double height;
  };
  // Both limits are inclusive: 50 rises to 92, 1000 drops to 320, and 92, 320 and the fractional
  // 150.5 pass unchanged.
  for (const Case& c : {Case{R"({"height":50})", 92}, Case{R"({"height":200})", 200}, Case{R"({"height":1000})", 320},
                        Case{R"({"height":150.5})", 150.5}, Case{R"({"height":92})", 92}, Case{R"({"height":320})", 320},
                        Case{R"({"height":-1e308})", 92}}) {
    auto a = call("quick_resize", args(c.args));
    EXPECT_TRUE(a.ok) << c.args;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(app_.window("quick").width, 620) << c.args;
    EXPECT_EQ(app_.window("quick").height, c.height) << c.args;
  }
  // JSON has no way to write these values, so the clamp is called directly. Positive infinity also
  // gives the floor of 92, not the ceiling of 320.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(quick_bar::clamp_height(odd), 92);
  }
}

TEST_F(QuickBarTest, ArgumentsOfTheWrongTypeChangeNothing) {
  // A height of 200 differs from the resting 92, so both a change and an unwanted reset would show
  // at the end.
  ASSERT_TRUE(call("quick_resize", args(R"({"height":200})")).ok);
  app_.clear_ops();
  for (const char* bad : {R"({"height":"150"})", R"({})", R"({"height":null})"}) {
    auto a = call("quick_resize", args(bad));
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.json.starts_with("\"invalid args `height` for command `quick_resize`: ")) << a.json;
  }
  for (const char* bad : {R"({"text":5})", R"({})"}) {
    auto a = call("quick_submit", args(bad));
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.json.starts_with("\"invalid args `text` for command `quick_submit`: ")) << a.json;
  }
  EXPECT_TRUE(app_.ops().empty());
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(app_.window("quick").height, 200);
}

TEST_F(QuickBarTest, SubmitHidesTheBarShowsTheMainWindowAndHandsItTheTextAsItCame) {
  // Outer spaces, a line break and an empty text must all arrive untouched: nothing is trimmed and
  // nothing is refused.
  for (const char* text : {"  my Wi-Fi drops\nevery hour ", ""}) {
    quick_bar::show(app_);
    // Clearing drops earlier events too, otherwise the second round would still find the first
    // round's `quick_problem`.
    app_.clear_ops();
    Value a = Value::object();
    a["text"] = std::string(text);
    auto answer = call("quick_submit", a);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(app_.ops(), (std::vector<std::string>{"hide quick", "set_size quick", "show main", "unminimize main",
                                                    "focus main"}));
    EXPECT_EQ(events_to("main"), std::vector<std::string>{"quick_problem " + shell::commands::json_text(text)});
    EXPECT_TRUE(events_to("quick").empty());
    EXPECT_TRUE(app_.window("main").visible);
  }
  // The main window's page cannot be reached: logged, and the command still answers.
  app_.fail_emit = true;
  tovelo_common::log::Capture capture;
  EXPECT_TRUE(call("quick_submit", args(R"({"text":"x"})")).ok);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib::shell::quick_bar",
                               "could not hand the quick bar's text to the main window: the window is gone"));
}

TEST_F(QuickBarTest, HideCommandAndTheWindowsAbsence) {
  quick_bar::show(app_);
  EXPECT_TRUE(call("quick_hide").ok);
  EXPECT_FALSE(app_.window("quick").visible);

  FakeShell bare;  // no windows at all
  // Toggling, resizing and watching must each do nothing when the window is missing, without a
  // crash or an event.
  quick_bar::toggle(bare);
  quick_bar::resize(bare, 200);
  quick_bar::watch_focus(bare);
  EXPECT_TRUE(bare.events().empty());
}

TEST(QuickBarRegister, AShortcutThatCannotBeHadIsTheShellsError) {
  FakeShell app;
  app.fail_shortcut = "the combination is taken";
  auto r = quick_bar::register_(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the combination is taken");
  // The attempt is recorded even though it fails, and no window operation follows it.
  EXPECT_EQ(app.ops(), std::vector<std::string>{"register_shortcut <Alt>space"});
}

}  // namespace
