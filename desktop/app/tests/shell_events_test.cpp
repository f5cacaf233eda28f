// What the windows hear: "core" events through the window sink, the snapshot through its
// command, and the main window brought forward when screen control lets go.

#include <gtest/gtest.h>

#include "app/shell/commands.hpp"
#include "app/shell/events.hpp"
#include "app/shell/main_window.hpp"
#include "app/tests/shell_support.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"

namespace {

using core::session::ConnectionState;
using core::session::ConnectionTrouble;
using core::session::Entry;
using core::session::ProblemSummary;
using core::session::ProblemView;
using core::session::ScreenEvent;
using tovelo_common::generated::protocol::ProblemState;

// A sink over a fake shell with two windows, which records the events sent and the operations done
// on windows.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.add_window("main");
    app_.add_window("quick");
  }
  // Builds a screen-control entry in which only the state varies, so a different outcome can come
  // from nothing else.
  ScreenEvent control(core::session::ControlState state) {
    return ScreenEvent::Entry{"p_1", Entry(Entry::Control{"k_1", state, {}, "Opening Wi-Fi", true})};
  }
  // Declared before sink_, which is constructed from it and must be destroyed first.
  tovelo_testing::FakeShell app_;
  shell::WindowSink sink_{app_};
};

TEST_F(SinkTest, CoreEventsReachEveryWindowAsTheirJson) {
  // The empty third field is left out of the JSON, while the attempt count and both retry times
  // are written.
  ConnectionTrouble trouble{core::session::TroubleKind::timeout, "The service did not answer in time.", {}, 2, 4000,
                            1766000000000};
  // Pairs with the next value: here the title, the summary and the false local and stopping flags
  // must be missing from the JSON, but ended is written even when false.
  ProblemSummary bare{"p_1", {}, {}, false, false, false, ProblemState::diagnosing};
  ProblemSummary full{"p_2", "Wi-Fi drops", "Router restarts", true, true, true, ProblemState::fixing};
  struct Case {
    ScreenEvent event;
    const char* json;
  };
  // The payload is compared as text, so key order matters as well as content. The error rows show
  // that problem_id appears only when given, while fatal is written either way.
  const Case cases[] = {
      {ScreenEvent::Connection{ConnectionState::Connecting{trouble}},
       R"({"kind":"connection","connection":{"state":"connecting","trouble":{"kind":"timeout","reason":"The service did not answer in time.","attempts":2,"next_try_in_ms":4000,"next_try_at_ms":1766000000000}}})"},
      {ScreenEvent::Problem{bare}, R"({"kind":"problem","problem":{"problem_id":"p_1","status":"diagnosing","ended":false}})"},
      {ScreenEvent::Problem{full},
       R"({"kind":"problem","problem":{"problem_id":"p_2","status":"fixing","title":"Wi-Fi drops","summary":"Router restarts","ended":true,"local":true,"stopping":true}})"},
      {ScreenEvent::Entry{"p_1", Entry(Entry::Assistant{"a_1", "Let me \"look\"\n", false})},
       R"({"kind":"entry","problem_id":"p_1","entry":{"kind":"assistant","id":"a_1","text":"Let me \"look\"\n","done":false}})"},
      {ScreenEvent::Error{"rate_limited", "Slow down.", {}, false},
       R"({"kind":"error","code":"rate_limited","message":"Slow down.","fatal":false})"},
      {ScreenEvent::Error{"server_error", "Oops", "p_1", true},
       R"({"kind":"error","code":"server_error","message":"Oops","problem_id":"p_1","fatal":true})"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case recorded, so that exactly one event can be expected below.
    app_.clear_ops();
    sink_.emit(c.event);
    ASSERT_EQ(app_.events().size(), 1u);
    // One send with an empty window name stands for all windows; there is no separate record for
    // main and quick.
    EXPECT_EQ(app_.events()[0].window, "");
    EXPECT_EQ(app_.events()[0].name, "core");
    EXPECT_EQ(app_.events()[0].payload, c.json);
    // None of these events may touch a window, not even the ordinary entry from the assistant.
    EXPECT_TRUE(app_.ops().empty());
  }
}

TEST_F(SinkTest, ShowsTheMainWindowOnlyWhenScreenControlLetsGo) {
  using CS = core::session::ControlState;
  for (CS s : {CS::permissions, CS::working, CS::done, CS::needs_user, CS::cannot, CS::took_over, CS::stopped,
               CS::failed}) {
    app_.clear_ops();
    sink_.emit(control(s));
    ASSERT_EQ(app_.events().size(), 1u);
    // During permissions and working, screen control is still going on and the window must stay
    // back. The other six states end it or hand it over.
    const bool shows = s != CS::permissions && s != CS::working;
    std::vector<std::string> expected;
    // The whole list is compared, so the order counts too: the window is shown and restored before
    // it takes the focus.
    if (shows) expected = {"show main", "unminimize main", "focus main"};
    EXPECT_EQ(app_.ops(), expected) << s.word();
  }
}

TEST_F(SinkTest, AFailedSendIsLoggedAndTheWindowStillComesForward) {
  // In place before the event is sent, or the warning would be missed.
  tovelo_common::log::Capture capture;
  app_.fail_emit = true;
  // Uses took_over because it is one of the states that bring the window forward; with working,
  // the last check would prove nothing.
  sink_.emit(control(core::session::ControlState::took_over));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib",
                               "could not send an event to the window: the window is gone"));
  EXPECT_TRUE(app_.window("main").visible);
}

TEST(SnapshotCommand, AnswersTheSessionsSnapshot) {
  tovelo_testing::FakeShell app;
  auto client = std::make_shared<shell_test::RecordingClient>();
  app.state().put_client(client);
  auto tasks = shell::make_thread_pool_runner(1, 1);
  shell::commands::Handler handler(app, *tasks);
  shell::Hooks hooks;
  hooks.commands = [&](shell::CommandCall& c) { return handler(c); };
  (void)app.build({}, std::move(hooks));

  // Only the connection is set. The session, problem and conversation must then be absent from the
  // JSON, not written as null.
  client->snap = shell::Snapshot{ConnectionState::SignedOut{}, {}, {}, {}};
  auto f = app.invoke("snapshot");
  EXPECT_EQ(tovelo_testing::FakeShell::wait(f).json, R"({"connection":{"state":"signed_out"}})");

  ProblemView open;
  // The status is not set here, so the "diagnosing" in the answer comes from the default of the
  // view.
  open.id = "p_1";
  open.last_seq = 7;
  open.entries = {Entry(Entry::User{"u_1", "Printer?", {}})};
  // Replaces the snapshot between two calls, so the second answer must be read anew from the
  // client. An empty list of earlier entries and a problem count of 0 are still written, and the 5
  // comes back as started_at.
  client->snap = shell::Snapshot{ConnectionState::Online{}, core::session::SessionView{"ada@example.com", "2.3.0", true},
                                 open, core::session::ConversationView{"c_1", {}, "Printer", 5, 0}};
  f = app.invoke("snapshot");
  EXPECT_EQ(tovelo_testing::FakeShell::wait(f).json,
            R"({"connection":{"state":"online"},)"
            R"("session":{"email":"ada@example.com","server_version":"2.3.0","can_stop":true},)"
            R"("problem":{"problem_id":"p_1","status":"diagnosing","ended":false,"last_seq":7,)"
            R"("entries":[{"kind":"user","id":"u_1","text":"Printer?"}]},)"
            R"("conversation":{"id":"c_1","title":"Printer","earlier":[],"problems":0,"started_at":5}})");
}

TEST(MainWindow, CloseHidesShowMainRestoresAndVisibilityFollows) {
  tovelo_testing::FakeShell app;
  // With no main window at all, the answer is "not shown" and not an error.
  EXPECT_FALSE(shell::notify::window_shown(app));
  shell::tray::show_main(app);  // no window: nothing happens
  EXPECT_TRUE(app.ops().empty());

  app.add_window("main");
  // Without this handler nothing would turn the close request below into a hide.
  ASSERT_TRUE(app.on_window_event("main", [&](shell::WindowEvent& e) { shell::on_main_window_event(app, e); }));
  shell::tray::show_main(app);
  EXPECT_TRUE(shell::notify::window_shown(app));
  // False means the close was refused: the window still exists afterwards and is only hidden, so
  // show_main can bring back the same one.
  EXPECT_FALSE(app.request_close("main"));
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(shell::notify::window_shown(app));
  shell::tray::show_main(app);
  auto w = app.window("main");
  EXPECT_TRUE(w.visible && w.focused && !w.minimized);

  shell::WindowEvent focus{shell::WindowEvent::Kind::focus_out};
  // Called directly, without going through the fake shell. Losing the focus must neither prevent
  // anything nor hide the window, unlike a close request.
  shell::on_main_window_event(app, focus);
  EXPECT_FALSE(focus.close_prevented);
  EXPECT_TRUE(app.window("main").visible);
}

}  // namespace
