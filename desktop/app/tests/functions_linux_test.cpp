// This system's source layer: against /proc/meminfo and statvfs read directly, and on a fixture
// tree of /sys and /proc for what this machine does not have (a battery, Wi-Fi, desktop apps).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/functions/apps/apps.hpp"
#include "app/functions/system/source.hpp"
#include "testing/fake_prober.hpp"
#include "testing/support.hpp"

namespace sys = functions::system;
namespace apps = functions::apps;
namespace fs = std::filesystem;
using std::nullopt;

namespace {

// Reads the file afresh on each call, so two calls can see different moments. A missing key is
// recorded as a failure and gives 0, which lets the caller go on; an ASSERT cannot be used in a
// function that returns a value.
std::uint64_t meminfo_now(const char* key) {
  const auto v = sys::meminfo_kib(tovelo_testing::read_file("/proc/meminfo"), key);
  EXPECT_TRUE(v) << key;
  return v.value_or(0);
}

TEST(FunctionsLinuxTest, ReadingsMatchProcMeminfoAndStatvfs) {
  // This prober has no answers prepared, so the values checked below have to come from files and
  // system calls.
  tovelo_testing::FakeProber no_tools;
  sys::LinuxPaths paths;
  const sys::LinuxSource source(no_tools, paths);

  const sys::MemoryReading mem = source.memory();
  const std::uint64_t total = meminfo_now("MemTotal");
  // meminfo counts in KiB and the reading in bytes, hence the factor of 1024.
  EXPECT_EQ(mem.memory_bytes, total * 1024);
  ASSERT_TRUE(mem.level);
  // Memory moves between the two reads on a busy machine: a few percent of slack.
  EXPECT_NEAR(static_cast<double>(*mem.level), 100.0 * static_cast<double>(meminfo_now("MemAvailable")) / total, 5.0);
  ASSERT_TRUE(mem.vm);
  // Here a page is a unit of 1 KiB, so the page counts can be compared directly with the KiB total
  // on the next line.
  EXPECT_EQ(mem.vm->page_size, 1024u);
  EXPECT_LE(mem.vm->active + mem.vm->compressed, total);
  const double swap_gib = static_cast<double>(meminfo_now("SwapTotal") - meminfo_now("SwapFree")) / 1048576.0;
  // A missing swap reading becomes -1. Real swap use is at least 0, so the gap is at least 1 and
  // fails the 0.5 tolerance.
  EXPECT_NEAR(mem.swap_used_gb.value_or(-1), swap_gib, 0.5);

  struct statvfs st {};
  ASSERT_EQ(::statvfs("/", &st), 0);
  // statvfs counts blocks in units of f_frsize. Free space uses f_bavail, the part open to
  // ordinary users, and not f_bfree, which includes the reserved blocks.
  const std::uint64_t total_kb = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize / 1024;
  const std::uint64_t free_kb = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize / 1024;
  const sys::Observations o = source.collect();
  EXPECT_EQ(o.disk_total_kb, total_kb);
  ASSERT_TRUE(o.disk_free_kb);
  // The tolerance is in KiB: 2 x 1024 x 1024 is 2 GiB.
  EXPECT_NEAR(static_cast<double>(*o.disk_free_kb), static_cast<double>(free_kb), 2.0 * 1024 * 1024);  // builds write
  // The division drops the fraction, so a machine with 15.6 GiB visible to the kernel reports 15.
  EXPECT_EQ(o.memory_gb, static_cast<std::int64_t>(total / 1048576));
  const auto volumes = source.volumes();
  ASSERT_FALSE(volumes.empty());
  // The startup volume has to come first in the list, and its size has to agree with statvfs on
  // the root directory.
  EXPECT_TRUE(volumes[0].is_startup);
  EXPECT_EQ(volumes[0].total_kb, total_kb);

  const sys::DeviceReading device = source.device();
  EXPECT_EQ(device.memory_bytes, static_cast<std::int64_t>(total * 1024));
  EXPECT_EQ(device.boot_time_s, sys::parse_proc_btime(tovelo_testing::read_file("/proc/stat")));
  EXPECT_EQ(device.startup_total_kb, total_kb);
  // Which of the two model values exists depends on the machine, so either one is enough.
  EXPECT_TRUE(device.hardware.machine_model || device.model_id);
}

// Two temporary trees, removed with this object, so it has to outlive the sources built from its
// paths. The system's autostart directory is looked up below root, while the user's config
// directory is a separate tree used as given.
struct FixtureRoot {
  tovelo_testing::TempDir root;
  tovelo_testing::TempDir config;
  void file(const std::string& path, const std::string& text) { tovelo_testing::write_file(root / path, text); }
  sys::LinuxPaths paths() const {
    sys::LinuxPaths p;
    p.root = root.path();
    p.config_home = config.path();
    p.config_dirs = {"/etc/xdg"};
    return p;
  }
};

TEST(FunctionsLinuxTest, CollectFromAFixtureTree) {
  FixtureRoot f;
  // A wireless mouse's battery comes first by name and is passed over.
  f.file("sys/class/power_supply/AAA_mouse/type", "Battery\n");
  // The Device scope marks a battery that belongs to a peripheral. Without it the mouse would be
  // taken for the computer's own battery.
  f.file("sys/class/power_supply/AAA_mouse/scope", "Device\n");
  f.file("sys/class/power_supply/AC/type", "Mains\n");
  f.file("sys/class/power_supply/BAT0/type", "Battery\n");
  f.file("sys/class/power_supply/BAT0/capacity", "64\n");
  f.file("sys/class/power_supply/BAT0/cycle_count", "412\n");
  // Full against design capacity gives the battery health: 43000000 of 50000000 is 86 percent.
  f.file("sys/class/power_supply/BAT0/energy_full", "43000000\n");
  f.file("sys/class/power_supply/BAT0/energy_full_design", "50000000\n");
  f.file("sys/class/power_supply/BAT0/health", "Good\n");
  f.file("proc/meminfo", "MemTotal: 16384000 kB\nMemAvailable: 2048000 kB\nSwapTotal: 2097152 kB\nSwapFree: 1048576 kB\n");
  // The row with an all-zero destination and mask is the default route, and its interface, wlan0,
  // becomes the active network.
  f.file("proc/net/route",
         "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
         "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  f.file("sys/class/net/wlan0/operstate", "up\n");
  // The wireless directory is what marks the interface as Wi-Fi. The second half of this test
  // removes it to force the nmcli path.
  f.file("sys/class/net/wlan0/wireless/status", "0x0\n");
  // The signal is the level column, the -80 after the link quality of 30, and not the -256 of the
  // noise column.
  f.file("proc/net/wireless", "Inter-| sta-|\n face | tus |\n wlan0: 0000   30.  -80.  -256   0 0 0 0 0 0\n");
  f.file("etc/xdg/autostart/b.desktop", "[Desktop Entry]\nName=B\n");
  f.file("etc/xdg/autostart/hidden.desktop", "[Desktop Entry]\nName=H\n");
  // A file without the .desktop suffix in an autostart directory is not a login item.
  f.file("etc/xdg/autostart/notes.txt", "x");
  tovelo_testing::write_file(f.config / "autostart/a.desktop", "[Desktop Entry]\nName=A\n");
  tovelo_testing::write_file(f.config / "autostart/hidden.desktop", "[Desktop Entry]\nHidden=true\n");

  tovelo_testing::FakeProber p;
  // "disabled" makes the printer paused. The job name splits at its hyphen into the printer Office
  // and the number 9.
  p.outputs = {{"/usr/bin/lpstat -p", "printer Office disabled since Mon\n"}, {"/usr/bin/lpstat -o", "Office-9 a 1 Mon\n"}};
  const sys::Observations o = sys::LinuxSource(p, f.paths()).collect();
  EXPECT_EQ(o.battery, (sys::BatteryReading{true, false, 64, 412, 86}));
  // 16384000 KiB is 15.6 GiB, and the fraction is dropped.
  EXPECT_EQ(o.memory_gb, 15);
  // The level is the share of memory still available: 2048000 of 16384000 is 12.5 percent, cut to
  // 12.
  EXPECT_EQ(o.memory_level, 12);
  // 2097152 less 1048576 KiB leaves 1048576 KiB in use, exactly 1 GiB.
  EXPECT_EQ(o.swap_used_gb, 1.0);
  EXPECT_EQ(o.network, (sys::NetworkState{"wlan0", true}));
  EXPECT_EQ(o.connection, "wifi");
  EXPECT_EQ(o.wifi_signal_dbm, -80);
  EXPECT_EQ(o.printers, (std::vector<sys::PrinterState>{{"Office", true, false}}));
  EXPECT_EQ(o.jobs, (std::vector<sys::QueuedJob>{{"Office", 9}}));
  EXPECT_EQ(o.login_items, 2u);  // a and b; the user's hidden entry hides the system's one of that name
  EXPECT_EQ(o.disk_health, "unknown");
  // The Wi-Fi is known from the kernel, so nmcli is not asked.
  EXPECT_THAT(p.commands(), ::testing::ElementsAre("/usr/bin/lpstat -p", "/usr/bin/lpstat -o"));

  const sys::MemoryReading m = sys::LinuxSource(p, f.paths()).memory();
  // Used memory is total less available, 14336000 units of 1 KiB, and it all goes into the active
  // count.
  EXPECT_EQ(m.vm, (sys::VmStat{1024, 16384000 - 2048000, 0, 0}));

  // A failed battery; a wired link found down; nmcli naming a Wi-Fi device the kernel does not mark.
  f.file("sys/class/power_supply/BAT0/health", "Dead\n");
  // The energy files are still there, yet the charge pair decides. Its design value of 0 cannot be
  // divided by, so the battery health is left empty.
  f.file("sys/class/power_supply/BAT0/charge_full", "3000\n");
  f.file("sys/class/power_supply/BAT0/charge_full_design", "0\n");
  fs::remove_all(f.root / "sys/class/net/wlan0/wireless");
  f.file("sys/class/net/wlan0/operstate", "down\n");
  tovelo_testing::FakeProber q;
  // With the kernel's mark gone, this answer is the remaining evidence that wlan0 is Wi-Fi.
  q.outputs = {{"/usr/bin/nmcli -t -f DEVICE,TYPE device", "wlan0:wifi\n"}};
  const sys::Observations o2 = sys::LinuxSource(q, f.paths()).collect();
  EXPECT_EQ(o2.battery, (sys::BatteryReading{true, true, 64, 412, nullopt}));
  // The default route still names wlan0, so the interface is known although its link is down.
  EXPECT_EQ(o2.network, (sys::NetworkState{"wlan0", false}));
  EXPECT_EQ(o2.connection, "wifi");
}

TEST(FunctionsLinuxTest, MissingSourcesLeaveTheDefaults) {
  tovelo_testing::TempDir empty;
  tovelo_testing::FakeProber p;
  sys::LinuxPaths paths;
  // This directory is not created, so even the root of the tree is missing and file reads and the
  // disk query both fail. Each failure has to leave its field at the default and not stop the
  // rest.
  paths.root = empty.path() / "none";
  const sys::LinuxSource source(p, paths);
  EXPECT_EQ(source.collect(), sys::Observations{});
  EXPECT_EQ(source.memory(), sys::MemoryReading{});
  EXPECT_TRUE(source.volumes().empty());
}

// The id is what is left after the "app-" prefix, a launcher name such as gnome, flatpak or kde,
// and the trailing process number or @instance are removed. For "app-kde-my\x2dapp-77.scope" that
// leaves "my\x2dapp", where the escape stands for a hyphen inside the name, giving "my-app".
// Session scopes and slices have no app id.
TEST(FunctionsLinuxTest, ScopeAppIds) {
  struct Case {
    const char* cgroup;
    std::optional<std::string> want;
  } cases[] = {
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope",
       "org.gnome.Terminal"},
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-1234.scope",
       "org.mozilla.firefox"},
      {"/app.slice/app-firefox-1234.scope", "firefox"},
      {"/app.slice/app-gnome-org.gnome.Evince@a1b2.service", "org.gnome.Evince"},
      {"/app.slice/app-kde-my\\x2dapp-77.scope", "my-app"},
      {"/app.slice/app-org.example.Tool.service", "org.example.Tool"},
      {"/user.slice/user-1000.slice/session-2.scope", nullopt},
      {"/app.slice/app-gnome-session-manager.slice", nullopt},
      {"/", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(apps::scope_app_id(c.cgroup), c.want) << c.cgroup;
}

// Writes one process as the kernel shows it. The stat line holds 300 user and 200 system ticks, a
// start at tick 1000 and 2560 resident pages; the test derives its expected figures from these, so
// both must change together.
void proc_entry(const fs::path& root, int pid, const std::string& comm, unsigned long flags,
                std::optional<std::string> exe, const std::string& cgroup) {
  const fs::path dir = root / "proc" / std::to_string(pid);
  tovelo_testing::write_file(dir / "stat", std::to_string(pid) + " (" + comm + ") S 1 1 1 0 -1 " + std::to_string(flags) +
                                               " 100 0 0 0 300 200 0 0 20 0 4 0 1000 500000000 2560 18446744073709551615\n");
  tovelo_testing::write_file(dir / "cgroup", "0::" + cgroup + "\n");
  // The link target need not exist, since a symlink can dangle. Leaving the link out stands for a
  // process whose program is not known. The directory has to exist first, so the files are written
  // before this.
  if (exe) fs::create_symlink(*exe, dir / "exe");
}

TEST(FunctionsLinuxTest, ProcessesFromAFixtureProc) {
  tovelo_testing::TempDir root;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second the start lies at 10 s and the uptime is 2010 s.
  const double uptime = 1000.0 / static_cast<double>(ticks) + 2000.0;  // each process has run 2000 s
  tovelo_testing::write_file(root / "proc/uptime", std::to_string(uptime) + " 1.00\n");
  const std::string scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4242.scope";
  // The kernel cuts process names to 15 characters, which is why this one ends in a hyphen; the
  // exe link carries the full name. The shell below shares the scope and so belongs to the same
  // app.
  proc_entry(root.path(), 42, "gnome-terminal-", 0x400100, "/usr/libexec/gnome-terminal-server", scope);
  proc_entry(root.path(), 43, "bash", 0x400100, "/usr/bin/bash", scope);
  // A kernel thread: no exe link and the root cgroup. It must not appear in the listing.
  proc_entry(root.path(), 44, "kworker/0:1", 0x00208040, std::nullopt, "/");
  // The kernel adds " (deleted)" when the program file was removed or replaced, as after an
  // update. The app must still be listed as plain cupsd.
  proc_entry(root.path(), 45, "cupsd", 0x400100, "/usr/sbin/cupsd (deleted)", "/system.slice/cups.service");
  // The name holds spaces and parentheses, so a parser has to look for the last closing
  // parenthesis; splitting at blanks would shift the later fields.
  proc_entry(root.path(), 46, "my (odd) name", 0x400100, std::nullopt, "/user.slice");
  tovelo_testing::write_file(root / "usr/share/applications/org.gnome.Terminal.desktop",
                             "[Desktop Entry]\nName=Terminal\nName[de]=Terminal DE\n");

  tovelo_testing::FakeProber p;
  // The active window reports the shell's process, not the terminal's. The front app still comes
  // out as the terminal because both share a scope.
  p.outputs = {{"/usr/bin/xdotool getactivewindow getwindowpid", "43\n"}};
  const apps::LinuxSource source(p, root.path().string());
  const auto look = apps::watch_look(source);
  ASSERT_TRUE(look);
  // 500 ticks of work over a life of 2000 s: at 100 ticks per second that is 5 s, or 0.25 percent,
  // and the app's two processes add up to 0.5.
  const double cpu = 100.0 * (500.0 / static_cast<double>(ticks)) / 2000.0;
  // With 4 KiB pages, 2560 pages are 10240 KiB, so the two processes together show 20 MB.
  const std::uint64_t kib = 2560 * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE) / 1024);
  const auto& list = look->listing["apps"];
  // Five processes become three entries: two merge into the terminal and the kernel thread is left
  // out.
  ASSERT_EQ(list.size(), 3u);
  // Both processes of the terminal's scope make one app, named from its desktop entry.
  EXPECT_EQ(list[0], (nlohmann::json{{"app_id", "org.gnome.Terminal"}, {"name", "Terminal"},
                                     {"cpu_percent", sys::round1(2 * cpu)}, {"memory_mb", 2 * kib / 1024},
                                     {"energy_impact", nullptr}, {"kind", "app"}}));
  EXPECT_EQ(list[1]["name"], "cupsd");
  EXPECT_EQ(list[1]["kind"], "system");
  EXPECT_EQ(list[2]["name"], "my (odd) name");
  // Each blank or parenthesis turns into one hyphen and runs are not merged, hence the doubled
  // hyphens.
  EXPECT_EQ(list[2]["app_id"], "my--odd--name");
  EXPECT_EQ(list[2]["kind"], "background");
  EXPECT_EQ(look->front_app_id, "org.gnome.Terminal");
}

TEST(FunctionsLinuxTest, ThisMachinesProcessesIncludeThisTest) {
  tovelo_testing::FakeProber p;
  const apps::Snapshot s = apps::LinuxSource(p).snapshot(false, false);
  // The link resolves to this test's own program, so the row's command must be that full path and
  // not the shortened process name.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto it = std::find_if(s.rows.begin(), s.rows.end(), [](const apps::ProcessRow& r) { return r.pid == ::getpid(); });
  ASSERT_NE(it, s.rows.end());
  EXPECT_EQ(it->command, self);
  EXPECT_GT(it->rss_kib, 0u);
  // Zero is allowed because a test that has just started may not have used a whole tick yet.
  EXPECT_GE(it->cpu, 0.0);
  const auto listing = apps::top_apps(s.rows, nullptr, s.bundles, "memory", 10, s.classifier);
  EXPECT_FALSE(listing["apps"].empty());
  EXPECT_TRUE(p.commands().empty());  // the front app is asked for by the watch only
}

}  // namespace
