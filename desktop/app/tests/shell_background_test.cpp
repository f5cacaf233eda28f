// The app's background threads end when asked at quit, and a stop that gives up leaves nothing unsafe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/shell/background.hpp"
#include "app/shell/watch_loop.hpp"
#include "testing/fake_shell.hpp"

namespace {

using namespace std::chrono_literals;
using shell::background::Threads;
using shell::background::Wait;

TEST(ShellBackgroundTest, AStopCutsALongWaitShortAndNoThreadStartsAfterIt) {
  Threads threads;
  std::promise<bool> woke;
  ASSERT_TRUE(threads.start("long-wait", [&](const Wait& wait) { woke.set_value(wait(10min)); }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(threads.stop(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_FALSE(woke.get_future().get());  // the wait says it was stopped
  bool ran = false;
  EXPECT_FALSE(threads.start("too-late", [&](const Wait&) { ran = true; }));
  EXPECT_TRUE(threads.stop(1s));
  EXPECT_FALSE(ran);
}

TEST(ShellBackgroundTest, AThreadBusyPastTheGraceTimeIsReportedAndMayOutliveItsSet) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<bool> later_wait;
  {
    Threads threads;
    ASSERT_TRUE(threads.start("busy", [released, &later_wait](const Wait& wait) {
      released.wait();  // busy, as in a download, and deaf to the stop
      later_wait.set_value(wait(10min));
    }));
    EXPECT_FALSE(threads.stop(50ms));
  }  // the set is gone while its thread still runs
  release.set_value();
  auto f = later_wait.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(f.get());  // it still sees the stop and does not sleep on
}

// The watch loop's real waits are the app's background wait: a quit during its first ten
// minutes ends it without a round.
TEST(ShellBackgroundTest, TheWatchLoopEndsAtQuitWithoutARound) {
  tovelo_testing::FakeShell app;
  std::atomic<int> looks = 0;
  shell::watch::LoopParts parts = shell::watch::system_parts([](shell::Shell&, std::uint8_t) {});
  parts.round.look_apps = [&] {
    ++looks;
    return std::optional<functions::apps::WatchLook>{};
  };
  shell::watch::start(app, std::move(parts));
  auto threads = app.state().get<Threads>();
  ASSERT_NE(threads, nullptr);
  EXPECT_TRUE(threads->stop(10s));
  EXPECT_EQ(looks, 0);
  EXPECT_EQ(shell::background::threads_of(app), threads);  // one set per shell
}

}  // namespace
