// The background watch's rules on a real settings table with a fixed clock: busy streaks, cards
// and put-offs, urgent disk cards and notification spacing, and the state's stored form.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace watch = core::watch;
using std::nullopt;

namespace {

// Times in these tests are in milliseconds, counted from kT0.
constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kT0 = 1'769'850'000'000;

// Puts a quiet app at 3 percent in front of the given one, so the busy app has to be picked by its
// load and not by its place.
std::vector<watch::SeenApp> busy(const std::string& id, double cpu, const std::string& name = "Busy") {
  return {{"com.quiet", "Quiet", "app", 3.0}, {id, name, "app", cpu}};
}

// A real core on a temporary database. tmp comes first so that it outlives core, and clock is
// shared so that a test can move it after the core is open.
struct WatchCore {
  tovelo_testing::TempDir tmp;
  std::shared_ptr<tovelo_testing::FixedClock> clock = std::make_shared<tovelo_testing::FixedClock>(kT0);
  std::unique_ptr<core::Core> core;
  WatchCore() {
    core::Core::Options o;
    o.clock = clock;
    auto opened = core::Core::open(tmp / "tovelo.sqlite", o);
    EXPECT_TRUE(opened);
    core = std::move(*opened);
  }
};

TEST(WatchTest, SeenAppsAndTheBusyApp) {
  // App b gives its load as text and the last entry is no object: both are skipped without
  // spoiling the rest. Unknown members such as memory_mb are ignored.
  const auto listing = nlohmann::json::parse(
      R"({"apps":[{"app_id":"a","name":"A","cpu_percent":81,"kind":"app"},{"app_id":"b","name":"B","cpu_percent":"9","kind":"app"},)"
      R"({"app_id":"c","name":"C","cpu_percent":1.5,"kind":"system","memory_mb":3},5]})");
  EXPECT_EQ(watch::seen_apps(listing), (std::vector<watch::SeenApp>{{"a", "A", "app", 81.0}, {"c", "C", "system", 1.5}}));
  EXPECT_TRUE(watch::seen_apps(nlohmann::json{{"apps", "x"}}).empty());

  using Busy = std::optional<std::pair<std::string, std::string>>;
  // 80 percent is the threshold and counts as busy; 79.9 does not.
  EXPECT_EQ(watch::busy_in(busy("com.x", 80.0), nullopt), (Busy{{"com.x", "Busy"}}));
  EXPECT_EQ(watch::busy_in(busy("com.x", 79.9), nullopt), nullopt);
  EXPECT_EQ(watch::busy_in(busy("com.x", 99.0), std::string("com.x")), nullopt);  // the front app
  // Call apps are left out however high their load, and their ids match in upper or lower case.
  EXPECT_EQ(watch::busy_in(busy("US.ZOOM.xos", 99.0), nullopt), nullopt);
  EXPECT_EQ(watch::busy_in(busy("zoom", 99.0), nullopt), nullopt);  // this system's executable
  EXPECT_EQ(watch::busy_in({{"bg", "Bg", "background", 99.0}}, nullopt), nullopt);
  // At equal load the later app in the list wins.
  EXPECT_EQ(watch::busy_in({{"one", "One", "app", 90.0}, {"two", "Two", "app", 90.0}}, nullopt), (Busy{{"two", "Two"}}));
  EXPECT_FALSE(watch::is_call_app(""));
  EXPECT_TRUE(watch::is_call_app("com.apple.facetime"));
  EXPECT_TRUE(watch::is_call_app("TOVELO-HELPER.EXE"));
}

TEST(WatchTest, ABusyAppIsReportedAfterHalfAnHour) {
  WatchCore w;
  // Looks five minutes apart keep the streak going but have nothing to report until it has lasted
  // 30 minutes.
  for (int m = 0; m <= 25; m += 5) {
    EXPECT_EQ(w.core->watch_look(busy("com.x", 95), nullopt, kT0 + m * kMin), nullopt) << m;
  }
  const auto at30 = w.core->watch_look(busy("com.x", 95), nullopt, kT0 + 30 * kMin);
  ASSERT_TRUE(at30);
  EXPECT_EQ(watch::to_json(*at30), R"({"on":true,"busy":{"app_id":"com.x","name":"Busy","minutes":30},"put_off":{}})");
  // A look returns a status only when the card comes or goes. The changed name is stored without a
  // report, and the status read next shows it with 35 minutes.
  EXPECT_EQ(w.core->watch_look(busy("com.x", 95, "Busy 2"), nullopt, kT0 + 35 * kMin), nullopt);
  EXPECT_EQ(w.core->watch_status(kT0 + 35 * kMin).busy, (watch::BusyApp{"com.x", "Busy 2", 35}));  // the new name
  // At 10 percent the app is no longer busy: the streak ends at once, and this change is reported.
  const auto gone = w.core->watch_look(busy("com.x", 10), nullopt, kT0 + 40 * kMin);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->busy, nullopt);
  EXPECT_EQ(w.core->read_watch_state().busy, nullopt);
}

TEST(WatchTest, AStreakSurvivesGapsOfTwelveMinutesAtMost) {
  WatchCore w;
  const std::int64_t gap = watch::kStreakGapMs;
  w.core->watch_look(busy("com.x", 95), nullopt, kT0);
  // Exactly the longest gap after the look before, so the streak still counts from kT0.
  w.core->watch_look(busy("com.x", 95), nullopt, kT0 + gap);
  EXPECT_EQ(w.core->read_watch_state().busy->since, kT0);
  // The last look was at kT0 + gap, so this one comes gap + 1 later, a millisecond too late.
  w.core->watch_look(busy("com.x", 95), nullopt, kT0 + 2 * gap + 1);
  EXPECT_EQ(w.core->read_watch_state().busy->since, kT0 + 2 * gap + 1);  // begun anew
  // Another app takes the streak over at once.
  w.core->watch_look(busy("com.y", 95), nullopt, kT0 + 2 * gap + 2);
  // The two times are the start of the streak and its latest look, equal for a streak just begun.
  EXPECT_EQ(w.core->read_watch_state().busy, (watch::BusyStreak{"com.y", "Busy", kT0 + 2 * gap + 2, kT0 + 2 * gap + 2}));
}

TEST(WatchTest, SwitchingTheWatchOffClearsTheStreak) {
  WatchCore w;
  for (int m = 0; m <= 30; m += 10) w.core->watch_look(busy("com.x", 95), nullopt, kT0 + m * kMin);
  // set_watch_on takes no time of its own, so the clock is moved on to follow the looks above.
  w.clock->set(kT0 + 31 * kMin);
  const auto off = w.core->set_watch_on(false);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, (watch::WatchStatus{false, nullopt, {}}));
  EXPECT_EQ(w.core->read_watch_state().busy, nullopt);
  ASSERT_TRUE(w.core->set_watch_on(true));
  // Two minutes after the last look, well within the allowed gap: a streak that had been kept
  // would still count from kT0. Starting at minute 32 shows that it was cleared.
  w.core->watch_look(busy("com.x", 95), nullopt, kT0 + 32 * kMin);
  EXPECT_EQ(w.core->read_watch_state().busy->since, kT0 + 32 * kMin);
}

TEST(WatchTest, PuttingCardsOff) {
  WatchCore w;
  // An app card needs an id, without spaces and of at most 255 characters; other cards must be
  // known by name.
  for (const std::string& card : std::vector<std::string>{"busy_app:", "busy_app:a b", "busy_app:" + std::string(256, 'a'), "disk", ""}) {
    EXPECT_EQ(w.core->watch_put_off(card, kT0).error(), "unknown card " + card);
  }
  // A refused card leaves the stored state as it was.
  EXPECT_EQ(w.core->read_watch_state(), watch::WatchState{});
  const std::string app_card = "busy_app:" + std::string(255, 'a');
  ASSERT_TRUE(w.core->watch_put_off(app_card, kT0));
  const auto st = w.core->watch_put_off("disk_failing", kT0);
  ASSERT_TRUE(st);
  // An app card is put off for seven days, a failing disk for one day only.
  EXPECT_EQ(st->put_off, (std::map<std::string, std::int64_t>{{app_card, kT0 + 7 * kDay}, {"disk_failing", kT0 + kDay}}));
  // The end time itself is no longer covered: a millisecond before it the card is still put off,
  // and at it the card is back.
  EXPECT_EQ(w.core->watch_status(kT0 + kDay - 1).put_off.count("disk_failing"), 1u);
  EXPECT_EQ(w.core->watch_status(kT0 + kDay).put_off.count("disk_failing"), 0u);
  // The next put-off drops the ones whose time has come.
  ASSERT_TRUE(w.core->watch_put_off("busy_app:com.example.App", kT0 + kDay));
  // This reads the state as stored, whereas watch_status above merely leaves expired entries out
  // of its answer.
  EXPECT_EQ(w.core->read_watch_state().put_off.count("disk_failing"), 0u);
}

TEST(WatchTest, UrgentCardsAndTheirNotifications) {
  // Builds a scan result. A null disk leaves the member out altogether, like a scan that learned
  // nothing about the disk.
  const auto scan = [](nlohmann::json disk) {
    nlohmann::json r{{"score", 50}};
    if (!disk.is_null()) r["disk"] = std::move(disk);
    return core::scan::LastScan{kT0, r};
  };
  // Both conditions hold here, and the failing disk goes before the full one.
  EXPECT_EQ(watch::urgent(scan({{"health", "fail"}, {"free_gb", 1.0}})), "disk_failing");
  // Below 2 GB the disk counts as full; exactly 2 does not.
  EXPECT_EQ(watch::urgent(scan({{"health", "ok"}, {"free_gb", 2}})), nullopt);
  EXPECT_EQ(watch::urgent(scan({{"health", "ok"}, {"free_gb", 1.99}})), "disk_full");
  EXPECT_EQ(watch::urgent(scan(nullptr)), nullopt);

  WatchCore w;
  const auto full = scan({{"health", "ok"}, {"free_gb", 1.5}});
  EXPECT_EQ(w.core->watch_notification_due(full, kT0), "disk_full");
  // Asking whether a notification is due records nothing. Only this call starts the seven days of
  // silence.
  w.core->watch_notified("disk_full", kT0);
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 + 6 * kDay), nullopt);
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 + 7 * kDay), "disk_full");
  // A time before the last notification counts as due; otherwise a clock set back would silence
  // the card for longer than seven days.
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 - kDay), "disk_full");  // the clock went back
  // Put off on day 7 for seven days, so until day 14. The notification of day 0 is long past its
  // own seven days then, so the put-off alone holds the card back.
  ASSERT_TRUE(w.core->watch_put_off("disk_full", kT0 + 7 * kDay));
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 + 14 * kDay - 1), nullopt);
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 + 14 * kDay), "disk_full");
  // With the watch off nothing is due, even though the spacing and the put-off have both run out
  // by day 30.
  ASSERT_TRUE(core::settings::set_flag(w.core->db(), core::settings::key_watch_on, false));
  EXPECT_EQ(w.core->watch_notification_due(full, kT0 + 30 * kDay), nullopt);
}

TEST(WatchTest, StoredForm) {
  watch::WatchState s;
  s.busy = watch::BusyStreak{"com.x", "X", 1, 2};
  s.put_off = {{"disk_full", 9}, {"battery_service", 8}};
  s.notified = {{"disk_full", 3}};
  // The maps write their keys in sorted order, so battery_service comes first although it was
  // entered second.
  EXPECT_EQ(watch::to_json(s),
            R"({"busy":{"app_id":"com.x","name":"X","since":1,"last":2},"put_off":{"battery_service":8,"disk_full":9},)"
            R"("notified":{"disk_full":3}})");
  EXPECT_EQ(watch::state_from_json(watch::to_json(s)), s);
  EXPECT_EQ(watch::to_json(watch::WatchState{}), R"({"busy":null,"put_off":{},"notified":{}})");
  watch::WatchState array_streak;
  array_streak.busy = watch::BusyStreak{"a", "A", 5, 6};
  // A streak given as a list is read in the order app id, name, since, last. Unknown members are
  // ignored, and missing maps are read as empty.
  EXPECT_EQ(watch::state_from_json(R"({"busy":["a","A",5,6],"other":1})"), array_streak);
  // Whatever does not fit gives a blank state as a whole, even if only one member is wrong.
  for (const char* bad : {"[]", "not json", R"({"busy":{"app_id":"a"}})", R"({"put_off":{"x":"soon"}})"}) {
    EXPECT_EQ(watch::state_from_json(bad), watch::WatchState{}) << bad;
  }
}

// Both threads change the same stored state. If reading it and writing it back were not one step,
// one thread would overwrite what the other had just added, and the counts at the end would fall
// short.
TEST(WatchTest, ARoundAndAPutOffLoseNoChange) {
  WatchCore w;
  constexpr int kRounds = 200;
  std::thread rounds([&] {
    for (int i = 0; i < kRounds; ++i) w.core->watch_look(busy("com.x", 95), nullopt, kT0 + i);
  });
  std::thread put_offs([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Every put-off has its own card and the same time, so none expires and is dropped by a
      // later one: all 200 must still be there.
      EXPECT_TRUE(w.core->watch_put_off("busy_app:app" + std::to_string(i), kT0));
      w.core->watch_notified("card" + std::to_string(i), kT0);
    }
  });
  rounds.join();
  put_offs.join();
  // Read only after both threads have ended, so the counts are final.
  const auto state = w.core->read_watch_state();
  EXPECT_EQ(state.put_off.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(state.notified.size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(state.busy->app_id, "com.x");
}

}  // namespace
