// The watch loop on a fake clock and a real core: its waits, which rounds scan, the tone, the
// events, and when the user is told about an urgent disk card (and when that counts as told).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/language/language.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/notify.hpp"
#include "app/shell/watch_loop.hpp"
#include "common/log/log.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fake_shell.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;
namespace watch = shell::watch;
// Where the fake clock starts, in milliseconds. The tests give their times as offsets from it, so
// nothing depends on the real date.
constexpr std::int64_t kT0 = 1'769'850'000'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kScanMs = 1500;  // how long the fake scan moves the clock on

// The tests vary only the free space. The tone comes out as 3 for 50 GB and for 1.2 GB alike,
// while the low values used below (1.0 to 1.5) bring up the disk_full card.
nlohmann::json disk_report(double free_gb) {
  return {{"score", 60},
          {"attention", {{{"area", "disk"}, {"severity", "crit"}}}},
          {"disk", {{"free_gb", free_gb}, {"health", "ok"}}}};
}

// A health scan that answers what the test says and takes kScanMs on the clock.
class FakeScan final : public core::runtime::Builtin {
 public:
  // The answer is shared with the test, not copied, so a test can assign a new result through its
  // own pointer after the scan has been registered.
  FakeScan(std::shared_ptr<tovelo_testing::FixedClock> clock, std::shared_ptr<core::runtime::BuiltinResult> answer)
      : clock_(std::move(clock)), answer_(std::move(answer)) {}
  core::runtime::BuiltinResult run(const nlohmann::json&) const override {
    // The clock moves before the result is returned, so whatever the round reads from it after the
    // scan is 1500 ms later than what it read before.
    clock_->set(clock_->wall_ms() + kScanMs);
    ++*runs;
    return *answer_;
  }
  // Held by pointer so that the const run() can count, and so that a test can still read the count
  // after the runtime has taken ownership of the scan.
  std::shared_ptr<int> runs = std::make_shared<int>(0);

 private:
  std::shared_ptr<tovelo_testing::FixedClock> clock_;
  std::shared_ptr<core::runtime::BuiltinResult> answer_;
};

// One watcher setup: a real core on a temporary database, a fake window shell, and lists of what
// each round did. The directory is declared first and so is destroyed last, after the shell and
// the core that use it.
struct Watched {
  tovelo_testing::TempDir tmp;
  std::shared_ptr<tovelo_testing::FixedClock> clock = std::make_shared<tovelo_testing::FixedClock>(kT0);
  std::shared_ptr<core::runtime::BuiltinResult> answer =
      std::make_shared<core::runtime::BuiltinResult>(disk_report(50));
  std::shared_ptr<int> scans;
  std::shared_ptr<core::Core> core;
  tovelo_testing::FakeShell app;
  std::vector<std::uint8_t> tones;
  std::vector<std::string> told;  // cards handed to the notifier
  bool accept = true;              // what the notifier answers
  std::vector<std::int64_t> rounds;  // the clock when each round looked at the apps
  std::optional<functions::apps::WatchLook> listing;

  Watched() {
    auto key = tovelo_testing::throwaway_key();
    tovelo_testing::FixtureCatalog c;
    // The catalog names the same function that the fake is registered under below, so a health
    // scan asked for by the watcher ends up in FakeScan::run.
    c.functions = {tovelo_testing::fixture_function("system.health_scan", "check")};
    tovelo_testing::write_signed_catalog(tmp / "catalog", c, key);
    core::Core::Options options;
    options.clock = clock;
    auto opened = core::Core::open(tmp / "data/tovelo.sqlite", options);
    EXPECT_TRUE(opened);
    auto fake = std::make_unique<FakeScan>(clock, answer);
    // Taken before the fake is moved into the runtime, as the pointer to it is empty afterwards.
    scans = fake->runs;
    (*opened)->runtime().register_("system.health_scan", std::move(fake));
    (*opened)->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp / "catalog"), std::nullopt,
                            key.key_set());
    core = std::move(*opened);
    app.add_window("main");
    // round() passes the core directly, but watch_loop is given only the shell, so the core has to
    // be in the shell's state for the loop tests.
    app.state().put_core(core);
  }

  // The callbacks capture this, so the parts must not outlive the Watched they came from, nor may
  // it be moved while they are in use.
  watch::RoundParts parts() {
    watch::RoundParts p;
    p.clock = clock;
    p.look_apps = [this] {
      // Rounds are counted here, so a test that replaces look_apps no longer fills this list.
      rounds.push_back(clock->wall_ms());
      return listing;
    };
    p.set_tone = [this](shell::Shell&, std::uint8_t t) { tones.push_back(t); };
    p.notify = [this](shell::Shell&, std::string_view card) {
      // Recorded before the answer is given, so a refused card shows up in told as well. Whether
      // it counted as told is seen in notified().
      told.emplace_back(card);
      return accept;
    };
    return p;
  }
  void round() { watch::watch_round(app, *core, parts()); }
  // Stores a scan as if an earlier round had made it. A failed ASSERT in here ends only this
  // helper, not the test that called it.
  void keep_scan_at(std::int64_t at) {
    ASSERT_TRUE(core::settings::set_raw(core->db(), core::settings::key_last_scan,
                                        core::scan::to_json({at, disk_report(50)})));
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.name);
    return out;
  }
  // Read back from the core, so it shows what was really saved: for each card, the time it was
  // last told.
  std::map<std::string, std::int64_t> notified() const { return core->read_watch_state().notified; }
};

TEST(ShellWatchTest, FirstRoundAfterTenMinutesThenFiveMinutesAfterEachRoundEnds) {
  Watched w;
  std::vector<std::chrono::milliseconds> waits;
  watch::LoopParts loop;
  loop.round = w.parts();
  // Stands in for sleeping: it moves the clock by the requested time. Returning false ends the
  // loop, so the fourth wait is followed by no round and four waits give three rounds.
  loop.wait = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    w.clock->set(w.clock->wall_ms() + d.count());
    return waits.size() < 4;
  };
  watch::watch_loop(w.app, loop);

  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{600s, 300s, 300s, 300s}));
  // Only the first round scans (no scan yet); the next ones find it younger than two hours, so the
  // pause after the first round starts when its scan has ended.
  const std::int64_t first = kT0 + 600'000;
  // Counted from kT0 the rounds look at 600'000, 901'500 and 1'201'500 ms. The 1500 ms of the scan
  // shift the second and third alike, because the scan happens once.
  EXPECT_EQ(w.rounds, (std::vector<std::int64_t>{first, first + kScanMs + 300'000, first + kScanMs + 600'000}));
  EXPECT_EQ(*w.scans, 1);
  EXPECT_EQ(w.tones, std::vector<std::uint8_t>{3});
  EXPECT_EQ(w.event_names(), std::vector<std::string>{"scan"});
  EXPECT_EQ(w.app.events()[0].payload, core::scan::to_json(*w.core->last_scan()));
}

TEST(ShellWatchTest, OnlyAStoredFalseSwitchesTheRoundsOff) {
  struct Case {
    std::optional<std::string> stored;  // the raw JSON of watch_on
    bool rounds;
  };
  // The last two cases are valid JSON but not the boolean false: a string that spells it and the
  // number 0. Neither may switch the watcher off.
  for (const Case& c : {Case{std::nullopt, true}, Case{"false", false}, Case{"true", true}, Case{"\"false\"", true},
                        Case{"0", true}}) {
    Watched w;
    if (c.stored) {
      ASSERT_TRUE(core::settings::set_raw(w.core->db(), core::settings::key_watch_on, *c.stored));
    }
    int waits = 0;
    watch::LoopParts loop;
    loop.round = w.parts();
    loop.wait = [&](std::chrono::milliseconds) { return ++waits < 3; };
    watch::watch_loop(w.app, loop);
    EXPECT_EQ(waits, 3) << c.stored.value_or("none");  // the loop wakes either way
    // The third wait returns false, so two rounds fit between the waits when the watcher is on.
    EXPECT_EQ(w.rounds.size(), c.rounds ? 2u : 0u) << c.stored.value_or("none");
  }
  // Switching it back on takes effect at the next wake-up.
  Watched w;
  ASSERT_TRUE(core::settings::set_flag(w.core->db(), core::settings::key_watch_on, false));
  int waits = 0;
  watch::LoopParts loop;
  loop.round = w.parts();
  loop.wait = [&](std::chrono::milliseconds) {
    // The first wake-up finds the switch off and skips its round. The switch is turned on during
    // the second wait, so the round right after it runs, and the third wait ends the loop: one
    // round in all.
    if (++waits == 2) {
      EXPECT_TRUE(core::settings::set_flag(w.core->db(), core::settings::key_watch_on, true));
    }
    return waits < 3;
  };
  watch::watch_loop(w.app, loop);
  EXPECT_EQ(w.rounds.size(), 1u);
}

TEST(ShellWatchTest, AScanRunsOnlyWhenTheLastIsAtLeastTwoHoursOld) {
  struct Case {
    std::optional<std::int64_t> age;  // none: no scan kept
    bool scans;
  };
  // The limit of 7'200'000 ms is inclusive: one millisecond less does not scan. A negative age is
  // a scan dated in the future, as after the clock was set back, and counts as recent. The last
  // case puts the scan at -5, before time zero, and still scans.
  for (const Case& c : {Case{std::nullopt, true}, Case{7'199'999, false}, Case{7'200'000, true}, Case{0, false},
                        Case{-1, false}, Case{-kDay, false}, Case{kT0 + 5, true}}) {
    Watched w;
    if (c.age) w.keep_scan_at(kT0 - *c.age);
    w.round();
    const std::string label = c.age ? std::to_string(*c.age) : "none";
    EXPECT_EQ(*w.scans, c.scans ? 1 : 0) << label;
    EXPECT_EQ(w.tones.size(), c.scans ? 1u : 0u) << label;
    EXPECT_EQ(w.event_names(), c.scans ? std::vector<std::string>{"scan"} : std::vector<std::string>{}) << label;
    EXPECT_EQ(w.rounds.size(), 1u) << label;  // the busy-app step runs either way
  }
}

TEST(ShellWatchTest, AScanThatDoesNotFinishChangesNothing) {
  Watched w;
  // Three hours is past the two-hour limit, so the round does try to scan, and there is an earlier
  // result that the failure could wrongly replace.
  w.keep_scan_at(kT0 - 3 * kHour);
  const auto kept = w.core->last_scan();
  *w.answer = std::unexpected(core::runtime::BuiltinError{"no_disk", "The disk could not be read."});
  tovelo_common::log::Capture capture;
  w.round();
  EXPECT_TRUE(capture.contains(
      spdlog::level::warn, "tovelo_desktop_lib::shell::watch",
      R"(the watcher's scan did not finish: Error { code: "no_disk", message: "The disk could not be read." })"));
  EXPECT_TRUE(w.tones.empty());
  EXPECT_TRUE(w.app.events().empty());
  EXPECT_TRUE(w.told.empty());
  EXPECT_EQ(w.core->last_scan(), kept);
  // An outcome that carries no data is described by its bare name, without the braces seen in the
  // error above.
  EXPECT_EQ(watch::describe({tovelo_common::runtime::FunctionOutcome::Timeout{}}), "Timeout");
  EXPECT_EQ(watch::describe({tovelo_common::runtime::FunctionOutcome::Denied{}}), "Denied");
}

TEST(ShellWatchTest, ABusyAppIsSentOnlyWhenItChanges) {
  Watched w;
  w.listing = functions::apps::WatchLook{
      {{"apps", {{{"app_id", "org.busy"}, {"name", "Busy"}, {"cpu_percent", 95.0}, {"kind", "app"}}}}}, std::nullopt};
  std::vector<std::string> sent_at;
  for (int i = 0; i < 9; ++i) {
    const auto before = w.app.events().size();
    w.round();
    // The first round also sends a scan event, so only the events this round added are looked at
    // and filtered by name. The round number goes in front to show when each was sent.
    for (std::size_t k = before; k < w.app.events().size(); ++k) {
      if (w.app.events()[k].name == "watch") sent_at.push_back(std::to_string(i) + " " + w.app.events()[k].payload);
    }
    w.clock->set(w.clock->wall_ms() + 5 * 60'000);
  }
  // Half an hour of the same app: reported once, in the round that first counts it as busy.
  ASSERT_EQ(sent_at.size(), 1u);
  // Round 6 looks six pauses of five minutes plus the 1500 ms of the first scan after round 0,
  // which gives 30 full minutes. Rounds 7 and 8 stay silent, so a growing number of minutes alone
  // is not a change.
  EXPECT_EQ(sent_at[0].substr(0, 2), "6 ");
  EXPECT_NE(sent_at[0].find(R"("busy":{"app_id":"org.busy","name":"Busy","minutes":30})"), std::string::npos);
  // Gone in the next round: that change is sent too.
  w.listing->listing = {{"apps", nlohmann::json::array()}};
  const auto before = w.app.events().size();
  w.round();
  // Exactly one event: the scan from round 0 is still under two hours old, so no scan event is
  // mixed in.
  ASSERT_EQ(w.app.events().size(), before + 1);
  EXPECT_EQ(w.app.events().back().name, "watch");
  EXPECT_NE(w.app.events().back().payload.find(R"("busy":null)"), std::string::npos);
}

TEST(ShellWatchTest, FailedEventsAreLoggedAndTheRoundGoesOn) {
  Watched w;
  w.listing = functions::apps::WatchLook{
      {{"apps", {{{"app_id", "org.busy"}, {"name", "Busy"}, {"cpu_percent", 95.0}, {"kind", "app"}}}}}, std::nullopt};
  *w.answer = disk_report(1.2);
  w.app.fail_emit = true;
  // Makes a scan due in the same round, so that both kinds of event fail to go out.
  w.keep_scan_at(kT0 - 3 * kHour);
  // A streak of 26 minutes that this round's sighting makes 31: reported now.
  core::watch::WatchState state;
  state.busy = core::watch::BusyStreak{"org.busy", "Busy", kT0 - 31 * 60'000, kT0 - 5 * 60'000};
  ASSERT_TRUE(w.core->write_watch_state(state));
  tovelo_common::log::Capture capture;
  w.round();
  constexpr std::string_view target = "tovelo_desktop_lib::shell::watch";
  EXPECT_TRUE(capture.contains(spdlog::level::warn, target, "could not tell the windows about the watch: the window is gone"));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, target, "could not send the scan to the windows: the window is gone"));
  // Neither the tone nor the card depends on the windows having received the events.
  EXPECT_EQ(w.tones, std::vector<std::uint8_t>{3});
  EXPECT_EQ(w.told, std::vector<std::string>{"disk_full"});  // still considered
}

TEST(ShellWatchTest, AnUrgentCardIsToldWhileTheMainWindowIsHiddenAndThenNotForSevenDays) {
  Watched w;
  *w.answer = disk_report(1.5);
  ASSERT_TRUE(w.app.show("main"));
  w.round();  // the window is on screen: no notification, nothing recorded
  EXPECT_TRUE(w.told.empty());
  EXPECT_TRUE(w.notified().empty());

  ASSERT_TRUE(w.app.hide("main"));
  // Two hours on, the scan of the first round is old enough for another one, and only a round that
  // scans considers the card here.
  w.clock->set(w.clock->wall_ms() + 2 * kHour);
  const std::int64_t second = w.clock->wall_ms();
  w.round();
  EXPECT_EQ(w.told, std::vector<std::string>{"disk_full"});
  // The time saved is the clock at the start of the round, without the 1500 ms that the scan
  // added.
  EXPECT_EQ(w.notified(), (std::map<std::string, std::int64_t>{{"disk_full", second}}));

  // Every further scan within seven days of that finds it due no more.
  for (std::int64_t at : {3 * kHour, 3 * kDay, 7 * kDay - 3 * kHour}) {
    // Set from the second round, not from the previous step: 3, 72 and 165 hours after it. Each
    // gap is over two hours, so each round scans, which makes five scans with the two before.
    w.clock->set(second + at);
    w.round();
  }
  EXPECT_EQ(*w.scans, 5);
  EXPECT_EQ(w.told.size(), 1u);
  // Seven days exactly is due again. The previous step stopped three hours short of it so that a
  // new scan is due at this moment too.
  w.clock->set(second + 7 * kDay);
  w.round();
  EXPECT_EQ(w.told.size(), 2u);
  EXPECT_EQ(w.notified().at("disk_full"), second + 7 * kDay);
}

TEST(ShellWatchTest, ACardTheServiceDidNotTakeStaysUntold) {
  Watched w;
  *w.answer = disk_report(1.5);
  w.accept = false;
  // No hide() is needed: a window added to the fake shell starts out hidden, so the card is
  // offered at once.
  w.round();
  EXPECT_EQ(w.told, std::vector<std::string>{"disk_full"});
  EXPECT_TRUE(w.notified().empty());
  // Tried again at the next scan, and recorded once it goes out.
  w.accept = true;
  w.clock->set(w.clock->wall_ms() + 2 * kHour);
  w.round();
  EXPECT_EQ(w.told.size(), 2u);
  EXPECT_EQ(w.notified().size(), 1u);
}

TEST(ShellWatchTest, ACrashingRoundIsLoggedAndTheLoopGoesOn) {
  Watched w;
  int waits = 0;
  watch::LoopParts loop;
  loop.round = w.parts();
  // Throws in both rounds that the three waits allow. Reaching the third wait shows that the
  // exception did not leave the loop.
  loop.round.look_apps = [&]() -> std::optional<functions::apps::WatchLook> { throw std::runtime_error("ps blew up"); };
  loop.wait = [&](std::chrono::milliseconds) { return ++waits < 3; };
  tovelo_common::log::Capture capture;
  watch::watch_loop(w.app, loop);
  EXPECT_EQ(waits, 3);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib::shell::watch",
                               "a round of the watch failed: ps blew up"));
}

// ---- the notifications themselves ----

class FakeNotifier final : public shell::notify::Notifier {
 public:
  std::expected<void, std::string> answer;
  std::vector<std::pair<std::string, std::string>> shown;
  // Kept so that a test can play the user's click later, after send() has returned.
  std::function<void()> click;
  std::expected<void, std::string> show(const std::string& title, const std::string& body,
                                        std::function<void()> on_click) override {
    shown.emplace_back(title, body);
    click = std::move(on_click);
    return answer;
  }
};

// Sets the language for one scope. The destructor goes back to "en", not to whatever was set
// before, and runs even when an ASSERT leaves the test early, so later tests do not inherit
// German.
struct Language {
  explicit Language(std::string_view code) { core::language::remember(code); }
  ~Language() { core::language::remember("en"); }
};

TEST(ShellNotifyTest, DiskCardsInTheCurrentLanguageAndNoOtherCard) {
  Language german("de");
  tovelo_testing::FakeShell app;
  app.add_window("main");
  auto notifier = std::make_shared<FakeNotifier>();
  EXPECT_TRUE(shell::notify::send(app, notifier, "disk_full"));
  EXPECT_TRUE(shell::notify::send(app, notifier, "disk_failing"));
  // The card name must match exactly, including case, and an empty name is refused too. The count
  // of two below shows that none of these reached the notifier.
  for (const char* other : {"battery_service", "busy_app:org.x", "Disk_full", ""}) {
    EXPECT_FALSE(shell::notify::send(app, notifier, other)) << other;
  }
  ASSERT_EQ(notifier->shown.size(), 2u);
  EXPECT_EQ(notifier->shown[0], (std::pair<std::string, std::string>{
                                    std::string(core::words::GERMAN[core::words::DISK_FULL_TITLE_MAC]),
                                    std::string(core::words::GERMAN[core::words::DISK_FULL_TEXT])}));
  EXPECT_EQ(notifier->shown[1].first, core::words::GERMAN[core::words::DISK_FAILING_TITLE_MAC]);
  EXPECT_EQ(notifier->shown[1].second, core::words::GERMAN[core::words::DISK_FAILING_TEXT]);

  // A click brings the hidden main window forward.
  EXPECT_FALSE(app.window("main").visible);
  notifier->click();
  EXPECT_TRUE(app.window("main").visible);
  EXPECT_TRUE(app.window("main").focused);
}

TEST(ShellNotifyTest, ARefusedNotificationIsLoggedAndNotTold) {
  tovelo_testing::FakeShell app;
  auto notifier = std::make_shared<FakeNotifier>();
  notifier->answer = std::unexpected(std::string("no notification service"));
  tovelo_common::log::Capture capture;
  EXPECT_FALSE(shell::notify::send(app, notifier, "disk_full"));
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib::shell::notify",
                               "the watch's notification did not go out: no notification service"));
}

// The real notification service, on a session bus that is not there: the round leaves the card
// untold, so the next scan tries again.
TEST(ShellNotifyTest, WithoutANotificationServiceTheCardStaysUntold) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable. After that, old only tells whether the variable was set at all.
  const std::string kept = old ? old : "";
  // A fresh directory, so no socket can exist at the path given as the bus address.
  tovelo_testing::TempDir nowhere;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (nowhere / "no-bus").string()).c_str(), 1);
  Watched w;
  *w.answer = disk_report(1.0);
  auto parts = w.parts();
  auto notifier = shell::notify::desktop_notifier();
  // Replaces the recording callback with the real send, so told stays empty here and the result
  // has to be read from notified() and the log.
  parts.notify = [&](shell::Shell& app, std::string_view card) { return shell::notify::send(app, notifier, card); };
  tovelo_common::log::Capture capture;
  watch::watch_round(w.app, *w.core, parts);
  // Put back before the checks, so that later tests in this process see the environment as it was,
  // including a variable that was not set.
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_EQ(w.tones, std::vector<std::uint8_t>{3});
  EXPECT_TRUE(w.notified().empty());
  bool logged = false;
  for (const auto& line : capture.lines()) {
    // Compares only the start of the line, since the reason after it comes from the real notifier
    // and is not fixed by this test.
    logged = logged || line.text.starts_with("the watch's notification did not go out: ");
  }
  EXPECT_TRUE(logged);
}

}  // namespace
