// Pages of the settings app: the page table, the macOS version, the battery fallback and the
// opener, against stand-in programs; and the Linux settings app's panels.

#include "app/core/system_settings/system_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/tests/system_support.hpp"
#include "testing/support.hpp"

namespace {

namespace ss = core::system_settings;
using system_test::write_script;
using tovelo_testing::TempDir;

// A repeated name makes insert().second false. From version 13 on each target is an address; the
// older target may be an address or a path, but not none.
TEST(SettingsPages, TableHoldsEveryPageOnceInOrderWithBothTargets) {
  const auto pages = ss::pages();
  ASSERT_EQ(pages.size(), 26u);
  EXPECT_EQ(pages.front().name, "printers");
  EXPECT_EQ(pages.back().name, "desktop_dock");
  std::set<std::string_view> names;
  for (const ss::Page& p : pages) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    EXPECT_EQ(p.from_13.kind, ss::TargetKind::address) << p.name;
    EXPECT_TRUE(p.from_13.text.starts_with("x-apple.systempreferences:")) << p.name;
    EXPECT_NE(p.before_13.kind, ss::TargetKind::none) << p.name;
  }
  // Two pairs share their older pane.
  EXPECT_EQ(ss::find_page("wifi")->before_13, ss::find_page("network")->before_13);
  EXPECT_EQ(ss::find_page("control_center")->before_13, ss::find_page("desktop_dock")->before_13);
}

TEST(SettingsPages, TargetByNameAndVersion) {
  struct Case {
    const char* page;
    std::uint32_t major;
    ss::TargetKind kind;
    const char* text;
  };
  // The rows for 12 and 13 sit on both sides of the switch: "wifi" is a pane path at 12 and an
  // address at 13. The privacy page is an address on both sides with different text, so the kind
  // can't be derived from the version alone.
  const Case cases[] = {
      {"wifi", 14, ss::TargetKind::address, "x-apple.systempreferences:com.apple.wifi-settings-extension"},
      {"wifi", 12, ss::TargetKind::path, "/System/Library/PreferencePanes/Network.prefPane"},
      {"wifi", 13, ss::TargetKind::address, "x-apple.systempreferences:com.apple.wifi-settings-extension"},
      {"storage", 11, ss::TargetKind::path, "/System/Library/CoreServices/Applications/Storage Management.app"},
      {"screen_recording_privacy", 12, ss::TargetKind::address,
       "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
      {"screen_recording_privacy", 15, ss::TargetKind::address,
       "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture"},
      {"battery", 12, ss::TargetKind::path, "/System/Library/PreferencePanes/Battery.prefPane"},
  };
  for (const Case& c : cases) {
    auto t = ss::target_for(c.page, c.major);
    ASSERT_TRUE(t) << c.page;
    EXPECT_EQ(t->kind, c.kind) << c.page << " " << c.major;
    EXPECT_EQ(t->text, c.text) << c.page << " " << c.major;
  }
  // Names match exactly: case, hyphens and trailing spaces are not smoothed over, and the error
  // quotes the name as it was given.
  for (const char* name : {"WiFi", "wi-fi", "", "wifi "}) {
    auto t = ss::target_for(name, 14);
    ASSERT_FALSE(t) << name;
    EXPECT_EQ(t.error(), "unknown settings page \"" + std::string(name) + "\"");
  }
}

TEST(SettingsPages, VersionFromSwVersOutput) {
  // Surrounding whitespace is dropped and the number before the first dot is taken, so "14.4.1\n"
  // gives 14. One leading plus is accepted. Whatever isn't a plain number there gives 13, as does
  // a value too large for 32 bits: 4294967295 still fits, 4294967296 does not.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"14.4.1\n", 14},   {"11", 11},   {"10.16", 10}, {"  15.0 \n", 15}, {"+12.1", 12}, {"", 13},
      {"abc", 13},        {"++12", 13}, {"-12", 13},   {"12a.1", 13},     {".5", 13},    {"4294967295", 4294967295u},
      {"4294967296", 13}, {"1 2", 13},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(ss::parse_os_version(text), major) << '"' << text << '"';
}

// Replaces the opener and the two battery checks with scripts that append to two log files, so a
// test can tell what ran, in which order and with which arguments. Both checks fail by default;
// tests that need another outcome write their own.
class MacPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Prints one line per argument, so a path with a space, such as "Storage Management.app",
    // would show up as two lines if it were split on the way.
    programs_.opener = write_script(dir_ / "open", "printf '%s\\n' \"$@\" >> '" + log_.string() + "'\nexit 0").string();
    programs_.battery_test = script("battery-test", "exit 1");
    programs_.energy_saver_test = script("energy-test", "exit 1");
  }
  // The name is logged before the body runs, so a script that fails or is killed still leaves its
  // trace.
  std::string script(const char* name, const std::string& body) {
    return write_script(dir_ / name, "echo " + std::string(name) + " >> '" + tests_.string() + "'\n" + body).string();
  }
  // The log exists only once the opener has run, so a missing file reads as "" and "nothing was
  // opened" is a plain comparison.
  std::string opened() const {
    std::error_code ec;
    return std::filesystem::exists(log_, ec) ? tovelo_testing::read_file(log_) : "";
  }
  std::string tests_run() const {
    std::error_code ec;
    return std::filesystem::exists(tests_, ec) ? tovelo_testing::read_file(tests_) : "";
  }

  // Must stay the first member: the two log paths below are initialised from it, and members are
  // initialised in declaration order.
  TempDir dir_;
  std::filesystem::path log_ = dir_ / "opened.txt";
  std::filesystem::path tests_ = dir_ / "tests.txt";
  ss::MacPrograms programs_;
};

TEST_F(MacPagesTest, OpensTheTargetOfTheVersionAsOneArgument) {
  ASSERT_TRUE(ss::open_mac("wifi", 14, programs_));
  ASSERT_TRUE(ss::open_mac("wifi", 12, programs_));
  ASSERT_TRUE(ss::open_mac("storage", 12, programs_));
  EXPECT_EQ(opened(),
            "x-apple.systempreferences:com.apple.wifi-settings-extension\n"
            "/System/Library/PreferencePanes/Network.prefPane\n"
            "/System/Library/CoreServices/Applications/Storage Management.app\n");
  // Version 12 alone does not start the battery checks; they belong to the battery page.
  EXPECT_EQ(tests_run(), "");
}

TEST_F(MacPagesTest, UnknownPageRunsNothing) {
  auto r = ss::open_mac("Wifi", 14, programs_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown settings page \"Wifi\"");
  EXPECT_EQ(opened(), "");
}

TEST_F(MacPagesTest, BatteryFallsBackToEnergySaverBeforeThirteen) {
  struct Case {
    const char* battery;
    const char* energy;
    const char* opened;  // nullptr: fails with the neither text
    const char* tests;
  };
  // The energy check runs only after the battery check has failed: in the first row it would
  // succeed too, yet it is absent from the log. In the third row the sleep outlasts the limit and
  // counts as a failure. The exec replaces the shell with sleep, so killing the started process
  // ends the sleep itself and leaves no child behind.
  const Case cases[] = {
      {"exit 0", "exit 0", "/System/Library/PreferencePanes/Battery.prefPane\n", "battery-test\n"},
      {"exit 1", "exit 0", "/System/Library/PreferencePanes/EnergySaverPref.prefPane\n", "battery-test\nenergy-test\n"},
      {"exec sleep 30", "exit 0", "/System/Library/PreferencePanes/EnergySaverPref.prefPane\n",
       "battery-test\nenergy-test\n"},
      {"exit 1", "exit 2", nullptr, "battery-test\nenergy-test\n"},
  };
  programs_.test_limit = std::chrono::milliseconds(500);
  for (const Case& c : cases) {
    // The scripts append, so lines of the previous row would otherwise be counted in this one.
    std::filesystem::remove(log_);
    std::filesystem::remove(tests_);
    programs_.battery_test = script("battery-test", c.battery);
    programs_.energy_saver_test = script("energy-test", c.energy);
    // The 20 second bound lies between the 0.5 second limit and the 30 second sleep: a slow
    // machine passes, waiting for the sleep to end does not.
    const auto start = std::chrono::steady_clock::now();
    auto r = ss::open_mac("battery", 12, programs_);
    if (c.opened) {
      EXPECT_TRUE(r) << c.battery << " / " << c.energy;
      EXPECT_EQ(opened(), c.opened);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "System Preferences shows neither Battery nor Energy Saver on this Mac");
      EXPECT_EQ(opened(), "");
    }
    EXPECT_EQ(tests_run(), c.tests) << c.battery << " / " << c.energy;
    // A test that does not finish is killed at its limit, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // A missing test program counts as failed.
  programs_.battery_test = (dir_ / "missing").string();
  programs_.energy_saver_test = (dir_ / "missing-too").string();
  EXPECT_FALSE(ss::open_mac("battery", 12, programs_));
}

// 13 is the first version without the fallback. Both checks would fail here, so opening the page
// shows that they were not consulted.
TEST_F(MacPagesTest, BatteryFromThirteenRunsNoTest) {
  ASSERT_TRUE(ss::open_mac("battery", 13, programs_));
  EXPECT_EQ(opened(), "x-apple.systempreferences:com.apple.Battery-Settings.extension\n");
  EXPECT_EQ(tests_run(), "");
}

// Two failures with different texts: an opener that ran and returned 3 is reported by its exit
// status, while one that could not be started must not be described as having exited.
TEST_F(MacPagesTest, OpenerFailuresAreTheirTexts) {
  programs_.opener = write_script(dir_ / "open-fails", "exit 3").string();
  auto r = ss::open_mac("sound", 14, programs_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "open exited with exit status: 3");

  programs_.opener = (dir_ / "no-such-opener").string();
  r = ss::open_mac("sound", 14, programs_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find("open exited"), std::string::npos);
}

TEST(MacVersion, ReadFromSwVersWithoutTheCompatibilityVariable) {
  TempDir dir;
  // Set in this process, so a child would inherit it by default. The script would then print 10.16
  // and the result would be 10; getting 14 shows that the variable was kept from the child.
  system_test::ScopedEnv compat("SYSTEM_VERSION_COMPAT", "1");
  ss::MacPrograms programs;
  // Prints a compatibility number when the variable reaches it, the real one otherwise.
  programs.sw_vers = write_script(dir / "sw_vers",
                                  "[ \"$1\" = -productVersion ] || exit 9\n"
                                  "if [ -n \"$SYSTEM_VERSION_COMPAT\" ]; then echo 10.16; else echo 14.4.1; fi")
                         .string();
  EXPECT_EQ(ss::read_os_version(programs), 14u);
  // The output is a valid version, but the exit status is 1, so 12 is discarded and the fallback
  // 13 is returned.
  programs.sw_vers = write_script(dir / "sw_vers_fails", "echo 12.1; exit 1").string();
  EXPECT_EQ(ss::read_os_version(programs), 13u);
  programs.sw_vers = (dir / "missing").string();
  EXPECT_EQ(ss::read_os_version(programs), 13u);
}

TEST(MacVersion, ReadOnceWhoeverAsksFirst) {
  TempDir dir;
  const auto runs = dir / "runs.txt";
  ss::MacPrograms programs;
  // The sleep keeps the first read busy while the other threads call get(), so they have to wait
  // for its result and not start a read of their own.
  programs.sw_vers =
      write_script(dir / "sw_vers", "echo run >> '" + runs.string() + "'\nsleep 0.2\necho 14.2").string();
  ss::OnceVersion version([&] { return ss::read_os_version(programs); });
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<std::uint32_t> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = version.get(); });
  for (auto& t : threads) t.join();
  for (std::uint32_t v : seen) EXPECT_EQ(v, 14u);
  EXPECT_EQ(version.get(), 14u);
  // Nine calls to get(), eight from threads and one after them, leave a single line: the program
  // ran once.
  EXPECT_EQ(tovelo_testing::read_file(runs), "run\n");
  // This machine has no sw_vers: the settings app counts as the newer one.
  if (!std::filesystem::exists("/usr/bin/sw_vers")) {
    EXPECT_EQ(ss::os_major(), 13u);
  }
}

TEST(LinuxPages, OpenTheMatchingPanelOfTheSettingsApp) {
  TempDir dir;
  const auto log = dir / "panels.txt";
  // Logs the argument count and the first argument, so "1:power" shows that the panel was passed
  // alone and that "battery" is called "power" there.
  ss::LinuxSettingsApp app{
      write_script(dir / "gnome-control-center", "echo \"$#:$1\" >> '" + log.string() + "'").string()};
  for (const char* page : {"network", "bluetooth", "printers", "battery"})
    ASSERT_TRUE(ss::open_linux(page, app)) << page;
  // The opener is reaped in the background: wait for its lines.
  const std::string want = "1:network\n1:bluetooth\n1:printers\n1:power\n";
  std::string got;
  // Waits at most 400 * 25 ms = 10 seconds. Comparing lengths is enough to stop, since the four
  // lines add up to the same length in whatever order they arrive.
  for (int i = 0; i < 400 && got.size() < want.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (std::filesystem::exists(log)) got = tovelo_testing::read_file(log);
  }
  // The order of four independent openers is not fixed.
  std::multiset<std::string> lines, wanted{"1:network", "1:bluetooth", "1:printers", "1:power"};
  std::size_t from = 0;
  while (from < got.size()) {
    auto nl = got.find('\n', from);
    lines.insert(got.substr(from, nl - from));
    from = nl + 1;
  }
  // A multiset ignores the order but still notices a panel that was opened twice.
  EXPECT_EQ(lines, wanted);

  struct Case {
    const char* page;
    bool with_app;
  };
  // "storage" is a page of the Mac table but has no panel here. With a default-constructed app the
  // error is the same as for an unknown name.
  for (const Case c : {Case{"storage", true}, Case{"Network", true}, Case{"", true}, Case{"wifi", false}}) {
    auto r = ss::open_linux(c.page, c.with_app ? app : ss::LinuxSettingsApp{});
    ASSERT_FALSE(r) << c.page;
    EXPECT_EQ(r.error(), "unknown settings page \"" + std::string(c.page) + "\"");
  }
}

}  // namespace
