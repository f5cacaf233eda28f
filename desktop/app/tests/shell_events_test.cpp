// The JSON the windows hear ("core" events, the snapshot, conversation rows) and the event sink.

#include <gtest/gtest.h>

#include "app/shell/events.hpp"
#include "app/shell/main_window.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"

namespace {

using core::session::ConnectionState;
using core::session::ConnectionTrouble;
using core::session::Entry;
using shell::CoreEvent;
using shell::ProblemSummary;
using shell::protocol::ProblemState;

ProblemSummary bare_problem() { return ProblemSummary{"p_1", ProblemState::diagnosing, {}, {}, false, false, false}; }

TEST(CoreEventJson, Goldens) {
  ConnectionTrouble trouble{core::session::TroubleKind::timeout, "The service did not answer in time.", {}, 2, 4000,
                            1766000000000};
  ProblemSummary full{"p_2", ProblemState::fixing, "Wi-Fi drops", "Router restarts", true, true, true};
  struct Case {
    CoreEvent event;
    const char* json;
  };
  const Case cases[] = {
      {{CoreEvent::Connection{ConnectionState::Online{}}}, R"({"kind":"connection","connection":{"state":"online"}})"},
      {{CoreEvent::Connection{ConnectionState::Connecting{trouble}}},
       R"({"kind":"connection","connection":{"state":"connecting","trouble":{"kind":"timeout","reason":"The service did not answer in time.","attempts":2,"next_try_in_ms":4000,"next_try_at_ms":1766000000000}}})"},
      {{CoreEvent::Session{{"ada@example.com", "2.3.0", false}}},
       R"({"kind":"session","session":{"email":"ada@example.com","server_version":"2.3.0","can_stop":false}})"},
      {{CoreEvent::Problem{bare_problem()}},
       R"({"kind":"problem","problem":{"problem_id":"p_1","status":"diagnosing","ended":false}})"},
      {{CoreEvent::Problem{full}},
       R"({"kind":"problem","problem":{"problem_id":"p_2","status":"fixing","title":"Wi-Fi drops","summary":"Router restarts","ended":true,"local":true,"stopping":true}})"},
      {{CoreEvent::EntryChange{"p_1", Entry(Entry::Assistant{"a_1", "Let me \"look\"\n", false})}},
       R"({"kind":"entry","problem_id":"p_1","entry":{"kind":"assistant","id":"a_1","text":"Let me \"look\"\n","done":false}})"},
      {{CoreEvent::Conversation{{"c_1", {}, {Entry(Entry::User{"1/u_1", "hello", {}})}, 1, 1765000000000}}},
       R"({"kind":"conversation","conversation":{"id":"c_1","earlier":[{"kind":"user","id":"1/u_1","text":"hello"}],"problems":1,"started_at":1765000000000}})"},
      {{CoreEvent::Error{"rate_limited", "Slow down.", {}, false}},
       R"({"kind":"error","code":"rate_limited","message":"Slow down.","fatal":false})"},
      {{CoreEvent::Error{"server_error", "Oops", "p_1", true}},
       R"({"kind":"error","code":"server_error","message":"Oops","problem_id":"p_1","fatal":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.to_json(), c.json);
}

TEST(SnapshotJson, Goldens) {
  shell::Snapshot bare{ConnectionState::SignedOut{}, {}, {}, {}};
  EXPECT_EQ(bare.to_json(), R"({"connection":{"state":"signed_out"}})");

  shell::Snapshot full{ConnectionState::Blocked{"app_too_old", "Update Tovelo."},
                       shell::SessionInfo{"ada@example.com", "2.3.0", true},
                       shell::ProblemSnapshot{bare_problem(), 7, {Entry(Entry::User{"u_1", "Printer?", {}})}},
                       shell::ConversationInfo{"c_1", "Printer", {}, 0, 5}};
  EXPECT_EQ(full.to_json(),
            R"({"connection":{"state":"blocked","code":"app_too_old","message":"Update Tovelo."},)"
            R"("session":{"email":"ada@example.com","server_version":"2.3.0","can_stop":true},)"
            R"("problem":{"problem_id":"p_1","status":"diagnosing","ended":false,"last_seq":7,)"
            R"("entries":[{"kind":"user","id":"u_1","text":"Printer?"}]},)"
            R"("conversation":{"id":"c_1","title":"Printer","earlier":[],"problems":0,"started_at":5}})");

  full.problem->summary.local = true;
  full.problem->summary.title = "T";
  EXPECT_EQ(full.problem->summary.title, "T");
  std::string p;
  full.problem->serialize(p);
  EXPECT_EQ(p, R"({"problem_id":"p_1","status":"diagnosing","title":"T","ended":false,"last_seq":7,)"
               R"("entries":[{"kind":"user","id":"u_1","text":"Printer?"}],"local":true})");
}

TEST(ConversationRowsJson, TitleIsNullWhenNone) {
  std::vector<shell::ConversationRow> rows{{"c_2", {}, 1, 2, ProblemState::ended, 3},
                                           {"c_1", "Wi-Fi", 0, 1, ProblemState::fixed, 1}};
  EXPECT_EQ(shell::rows_to_json(rows),
            R"([{"id":"c_2","title":null,"started_at":1,"updated_at":2,"status":"ended","problems":3},)"
            R"({"id":"c_1","title":"Wi-Fi","started_at":0,"updated_at":1,"status":"fixed","problems":1}])");
  EXPECT_EQ(shell::rows_to_json({}), "[]");
}

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.add_window("main");
    app_.add_window("quick");
  }
  CoreEvent control(core::session::ControlState state) {
    return CoreEvent{CoreEvent::EntryChange{"p_1", Entry(Entry::Control{"k_1", state, {}, "Opening Wi-Fi", true})}};
  }
  tovelo_testing::FakeShell app_;
  shell::WindowSink sink_{app_};
};

TEST_F(SinkTest, SendsCoreToEveryWindowAndShowsMainOnlyWhenControlLetsGo) {
  using CS = core::session::ControlState;
  for (CS s : {CS::permissions, CS::working, CS::done, CS::needs_user, CS::cannot, CS::took_over, CS::stopped,
               CS::failed}) {
    app_.clear_ops();
    sink_.emit(control(s));
    ASSERT_EQ(app_.events().size(), 1u);
    EXPECT_EQ(app_.events()[0].window, "");
    EXPECT_EQ(app_.events()[0].name, "core");
    const bool shows = s != CS::permissions && s != CS::working;
    std::vector<std::string> expected;
    if (shows) expected = {"show main", "unminimize main", "focus main"};
    EXPECT_EQ(app_.ops(), expected) << s.word();
  }
  app_.clear_ops();
  sink_.emit(CoreEvent{CoreEvent::Problem{bare_problem()}});
  EXPECT_TRUE(app_.ops().empty());
}

TEST_F(SinkTest, AFailedSendIsLoggedAndTheWindowStillComesForward) {
  tovelo_common::log::Capture capture;
  app_.fail_emit = true;
  sink_.emit(control(core::session::ControlState::took_over));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib",
                               "could not send an event to the window: the window is gone"));
  EXPECT_TRUE(app_.window("main").visible);
}

TEST(MainWindow, CloseHidesShowMainRestoresAndVisibilityFollows) {
  tovelo_testing::FakeShell app;
  EXPECT_FALSE(shell::notify::window_shown(app));
  shell::tray::show_main(app);  // no window: nothing happens
  EXPECT_TRUE(app.ops().empty());

  app.add_window("main");
  ASSERT_TRUE(app.on_window_event("main", [&](shell::WindowEvent& e) { shell::on_main_window_event(app, e); }));
  shell::tray::show_main(app);
  EXPECT_TRUE(shell::notify::window_shown(app));
  EXPECT_FALSE(app.request_close("main"));
  EXPECT_TRUE(app.has_window("main"));
  EXPECT_FALSE(shell::notify::window_shown(app));
  shell::tray::show_main(app);
  auto w = app.window("main");
  EXPECT_TRUE(w.visible && w.focused && !w.minimized);

  shell::WindowEvent focus{shell::WindowEvent::Kind::focus_out};
  shell::on_main_window_event(app, focus);
  EXPECT_FALSE(focus.close_prevented);
  EXPECT_TRUE(app.window("main").visible);
}

}  // namespace
