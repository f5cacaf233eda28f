// The Mac's source layer and the system built-ins through a fixture prober: which tools run, in
// which order and with which limits, and what their answers become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/functions/system/builtins.hpp"
#include "common/json/writer.hpp"
#include "testing/fake_prober.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace sys = functions::system;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Contains;

namespace {

// 4300 of 5000 is the 86 percent battery health expected below.
const char* const kIoreg =
    "+-o AppleSmartBattery  <class AppleSmartBattery>\n    {\n      \"CycleCount\" = 412\n"
    "      \"FullChargeCapacity\" = 4300\n      \"DesignCapacity\" = 5000\n    }\n";
// The size and free columns are in KiB. 971350180 of them are about 994.7 GB in decimal units, and
// the 4843750 available are about 4.96 GB, low enough to cost points in the health scan.
const char* const kDfRoot =
    "Filesystem 1024-blocks Used Available Capacity iused ifree %iused Mounted on\n"
    "/dev/disk3s1s1 971350180 9653936 4843750 3% 404167 4550635040 0% /\n";
// Names en0 as the active interface. Whether that means Wi-Fi or a cable is settled by matching it
// against the hardware ports.
const char* const kNwi =
    "IPv4 network interface information\n     en0 : flags      : 0x7 (IPv4,IPv6,DNS)\n"
    "   REACH : flags 0x00000002 (Reachable)\n";
const char* const kPorts = "Hardware Port: Wi-Fi\nDevice: en0\nEthernet Address: aa\n\nHardware Port: Thunderbolt\nDevice: en1\n";
// The figure before the slash is the signal and the one after it the noise, so -80 is the reading.
const char* const kAirport =
    R"({"SPAirPortDataType":[{"spairport_airport_interfaces":[{"_name":"en0","spairport_current_network_information":{"spairport_signal_noise":"-80 dBm / -92 dBm"}}]}]})";

// One report serves two readers: the disk health comes from the SMART status, and the startup
// volume's name from VolumeName.
std::string smart_plist(const char* status) {
  return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SMARTStatus</key><string>") + status +
         "</string><key>VolumeName</key><string>Work Disk</string></dict></plist>";
}

// A complete laptop: every tool that collect may run has an answer, keyed by its full command
// line. The folders point into temporary directories, so the real machine's login items do not
// count. Tests take answers away or change them to reach the other branches.
struct Laptop {
  tovelo_testing::TempDir home;
  tovelo_testing::TempDir system_agents;
  tovelo_testing::FakeProber prober;
  sys::MacPaths paths;

  Laptop() {
    paths.home = home.path();
    // This file is absent at first, which sends the source to networksetup. A later test writes it
    // to show that the file is preferred.
    paths.network_interfaces = home / "no-such.plist";
    paths.system_launch_agents = system_agents.path();
    // The two plists count as login items and the text file does not. With d.plist from the system
    // folder that makes three.
    for (const char* n : {"a.plist", "b.plist", "c.txt"}) tovelo_testing::write_file(home / "Library/LaunchAgents" / n, "x");
    tovelo_testing::write_file(system_agents / "d.plist", "x");
    // Keys must match the command exactly, arguments included. The memory size, 17179869184 bytes,
    // is 16 GiB, and 1536 MB of used swap reads as 1.5.
    prober.outputs = {
        {"/usr/sbin/ioreg -r -c AppleSmartBattery", kIoreg},
        {"/usr/bin/pmset -g batt", " -InternalBattery-0 (id=1)\t64%; discharging;\n"},
        {"/bin/df -k /", kDfRoot},
        {"/usr/sbin/diskutil info -plist /", smart_plist("Verified")},
        {"/usr/sbin/sysctl -n hw.memsize", "17179869184\n"},
        {"/usr/sbin/sysctl -n kern.memorystatus_level", " 12\n"},
        {"/usr/sbin/sysctl vm.swapusage", "vm.swapusage: total = 2048.00M  used = 1536.00M  free = 512.00M\n"},
        {"/usr/sbin/scutil --nwi", kNwi},
        {"/usr/sbin/networksetup -listallhardwareports", kPorts},
        {"/usr/sbin/system_profiler -json SPAirPortDataType -detailLevel basic", kAirport},
        {"/usr/bin/lpstat -p", "printer Office is idle.  enabled since Mon\n"},
        {"/usr/bin/lpstat -o", "Office-3 alice 10 Mon\nOffice-4 alice 10 Mon\n"},
    };
  }
};

TEST(FunctionsMacSourceTest, CollectRunsEveryToolInOrder) {
  Laptop l;
  const sys::MacSource source(l.prober, l.paths);
  const sys::Observations o = source.collect();
  sys::Observations want;
  want.battery = {true, false, 64, 412, 86};
  want.disk_total_kb = 971350180;
  want.disk_free_kb = 4843750;
  want.disk_health = "ok";
  want.memory_gb = 16;
  want.memory_level = 12;
  want.swap_used_gb = 1.5;
  want.network = {"en0", true};
  want.connection = "wifi";
  want.wifi_signal_dbm = -80;
  want.printers = {{"Office", false, false}};
  // The job number is what follows the hyphen in the queue's job name; the user and the size on
  // that line are not kept.
  want.jobs = {{"Office", 3}, {"Office", 4}};
  want.login_items = 3;  // two of the user's, one of the system's
  EXPECT_EQ(o, want);
  // The whole list is compared, so an extra, missing or repeated run fails as well as a changed
  // order. Some steps depend on earlier ones: the Wi-Fi report needs the connection type, and the
  // job list needs a printer.
  EXPECT_THAT(l.prober.commands(),
              ElementsAre("/usr/sbin/ioreg -r -c AppleSmartBattery", "/usr/bin/pmset -g batt", "/bin/df -k /",
                          "/usr/sbin/diskutil info -plist /", "/usr/sbin/sysctl -n hw.memsize",
                          "/usr/sbin/sysctl -n kern.memorystatus_level", "/usr/sbin/sysctl vm.swapusage",
                          "/usr/sbin/scutil --nwi", "/usr/sbin/networksetup -listallhardwareports",
                          "/usr/sbin/system_profiler -json SPAirPortDataType -detailLevel basic", "/usr/bin/lpstat -p",
                          "/usr/bin/lpstat -o"));
  for (const auto& run : l.prober.runs()) {
    // The slow system report gets 20 seconds and every other tool 5.
    EXPECT_EQ(run.limit, run.command.starts_with("/usr/sbin/system_profiler") ? 20s : 5s) << run.command;
    EXPECT_FALSE(run.until_limit);
  }
}

TEST(FunctionsMacSourceTest, CollectSkipsWhatTheEarlierAnswersRuleOut) {
  Laptop l;
  l.prober.outputs.erase("/usr/sbin/ioreg -r -c AppleSmartBattery");  // a desktop Mac
  // Wi-Fi is now en1 while the active interface is still en0, so the connection counts as ethernet
  // and no signal is asked for.
  l.prober.outputs["/usr/sbin/networksetup -listallhardwareports"] = "Hardware Port: Wi-Fi\nDevice: en1\n";
  // The job list still has an answer prepared, so the empty result shows that it was not asked for
  // once the printers were unknown.
  l.prober.outputs.erase("/usr/bin/lpstat -p");
  const sys::Observations o = sys::MacSource(l.prober, l.paths).collect();
  EXPECT_FALSE(o.battery.present);
  EXPECT_EQ(o.connection, "ethernet");
  EXPECT_EQ(o.wifi_signal_dbm, std::nullopt);
  EXPECT_TRUE(o.jobs.empty());
  const auto commands = l.prober.commands();
  EXPECT_THAT(commands, Not(Contains("/usr/bin/pmset -g batt")));
  EXPECT_THAT(commands, Not(Contains("/usr/sbin/system_profiler -json SPAirPortDataType -detailLevel basic")));
  EXPECT_THAT(commands, Not(Contains("/usr/bin/lpstat -o")));

  // The interfaces list, when it reads, names the Wi-Fi devices and networksetup is not asked.
  tovelo_testing::write_file(l.paths.network_interfaces,
                             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Interfaces</key><array><dict>"
                             "<key>BSD Name</key><string>en0</string><key>SCNetworkInterfaceType</key>"
                             "<string>IEEE80211</string></dict></array></dict></plist>");
  tovelo_testing::FakeProber again;
  // The copied answers still make networksetup name en1, which would give ethernet. The wifi
  // result below can therefore come from the interfaces file alone.
  again.outputs = l.prober.outputs;
  const sys::Observations w = sys::MacSource(again, l.paths).collect();
  EXPECT_EQ(w.connection, "wifi");
  EXPECT_THAT(again.commands(), Not(Contains("/usr/sbin/networksetup -listallhardwareports")));
}

// With no tool answering, each reading must equal its default, and the built-ins must still give
// full results from those defaults.
TEST(FunctionsMacSourceTest, NoToolsGiveTheDefaults) {
  tovelo_testing::TempDir tmp;
  tovelo_testing::FakeProber none;
  sys::MacPaths paths;  // no home: no user folder is counted
  paths.network_interfaces = tmp / "none.plist";
  paths.system_launch_agents = tmp / "none";
  const sys::MacSource source(none, paths);
  EXPECT_EQ(source.collect(), sys::Observations{});
  EXPECT_EQ(source.device(), sys::DeviceReading{});
  EXPECT_EQ(source.memory(), sys::MemoryReading{});
  EXPECT_TRUE(source.volumes().empty());
  // Every built-in still answers a whole object.
  const sys::Inputs in{std::make_shared<sys::MacSource>(none, paths), std::make_shared<tovelo_testing::FixedClock>(-5)};
  // A clock before 1970 is held at the epoch and does not give a negative time.
  EXPECT_EQ(sys::HealthScan(in).run({})->at("scanned_at"), "1970-01-01T00:00:00.000Z");
  // The missing connection costs 25 of 100 points. The other unknown readings cost nothing.
  EXPECT_EQ(sys::HealthScan(in).run({})->at("score"), 75);  // no internet connection
  EXPECT_EQ(sys::DeviceInfo(in).run({})->at("model"), "Mac");
  // An unknown memory level counts as normal, so a failed reading raises no alarm.
  EXPECT_EQ(sys::MemoryPressure(in).run({})->at("pressure"), "normal");
  EXPECT_EQ(*sys::DiskSpace(in).run({}), (nlohmann::json{{"volumes", nlohmann::json::array()}}));
}

// The hardware report gives the model and the memory, so neither is asked of sysctl. The second
// half has no report and shows both fallbacks.
TEST(FunctionsMacSourceTest, DeviceInfoAsksSysctlOnlyForWhatTheReportLacks) {
  tovelo_testing::FakeProber p;
  p.outputs = {
      {"/usr/sbin/system_profiler -json SPHardwareDataType",
       R"({"SPHardwareDataType":[{"machine_name":"MacBook Air","machine_model":"Mac14,2","chip_type":"Apple M2","physical_memory":"16 GB"}]})"},
      {"/usr/bin/sw_vers -productVersion", "14.2.1\n"},
      {"/usr/sbin/sysctl -n kern.boottime", "{ sec = 1799996220, usec = 0 } Fri\n"},
      {"/bin/df -k /", kDfRoot},
  };
  // The clock counts in milliseconds and the boot time in seconds. The difference is 3780.5 s, or
  // 1.05 hours, which rounds to 1.1.
  const sys::Inputs in{std::make_shared<sys::MacSource>(p, sys::MacPaths{}), std::make_shared<tovelo_testing::FixedClock>(1'800'000'000'500)};
  // Storage is counted in decimal units, 994.66 rounded to 995, while memory uses binary ones. The
  // keys come out in alphabetical order, so the text can be compared directly.
  EXPECT_EQ(tovelo_common::json::to_compact(*sys::DeviceInfo(in).run({})),
            R"j({"chip":"Apple M2","memory_gb":16,"model":"MacBook Air (Mac14,2)","os_version":"14.2.1",)j"
            R"("storage_total_gb":995,"uptime_hours":1.1})");
  EXPECT_THAT(p.commands(), ElementsAre("/usr/sbin/system_profiler -json SPHardwareDataType",
                                        "/usr/bin/sw_vers -productVersion", "/usr/sbin/sysctl -n kern.boottime",
                                        "/bin/df -k /"));
  EXPECT_EQ(p.runs()[0].limit, 20s);

  tovelo_testing::FakeProber q;
  // The blanks around the model are trimmed, and 68719476736 bytes are 64 GiB.
  q.outputs = {{"/usr/sbin/sysctl -n hw.model", " MacPro7,1\n"}, {"/usr/sbin/sysctl -n hw.memsize", "68719476736"}};
  const sys::Inputs in2{std::make_shared<sys::MacSource>(q, sys::MacPaths{}), std::make_shared<tovelo_testing::FixedClock>(0)};
  const auto r = *sys::DeviceInfo(in2).run({});
  EXPECT_EQ(r["model"], "MacPro7,1");
  EXPECT_EQ(r["memory_gb"], 64);
  // An unknown size leaves the key out and does not set it to null.
  EXPECT_FALSE(r.contains("storage_total_gb"));
  // Each fallback runs at the point where its value is needed: the model straight after the failed
  // report, the memory after the system version. Tools without an answer are still tried, so they
  // appear in the list.
  EXPECT_THAT(q.commands(), ElementsAre("/usr/sbin/system_profiler -json SPHardwareDataType", "/usr/sbin/sysctl -n hw.model",
                                        "/usr/bin/sw_vers -productVersion", "/usr/sbin/sysctl -n hw.memsize",
                                        "/usr/sbin/sysctl -n kern.boottime", "/bin/df -k /"));
}

TEST(FunctionsMacSourceTest, MemoryPressureFromSysctlAndVmStat) {
  tovelo_testing::FakeProber p;
  // Active, wired and compressed pages add up to 175000, which at 16384 bytes each is 2.87 billion
  // bytes, shown as 2.9. The compressed 25000 alone give 0.4. The page size is taken from the
  // heading, so it must not be assumed.
  p.outputs = {
      {"/usr/sbin/sysctl -n hw.memsize", "17179869184\n"},
      {"/usr/sbin/sysctl -n kern.memorystatus_level", "14\n"},
      {"/usr/sbin/sysctl vm.swapusage", "vm.swapusage: total = 0.00M  used = 0.00M  free = 0.00M\n"},
      {"/usr/bin/vm_stat",
       "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages active: 100000.\nPages wired down: 50000.\n"
       "Pages occupied by compressor: 25000.\n"},
  };
  const sys::Inputs in{std::make_shared<sys::MacSource>(p, sys::MacPaths{}), std::make_shared<tovelo_testing::FixedClock>(0)};
  // The pressure is critical because of the level of 14, even though no swap is in use.
  EXPECT_EQ(tovelo_common::json::to_compact(*sys::MemoryPressure(in).run({})),
            R"({"compressed_gb":0.4,"pressure":"critical","swap_used_gb":0.0,"total_gb":16,"used_gb":2.9})");
  EXPECT_THAT(p.commands(), ElementsAre("/usr/sbin/sysctl -n hw.memsize", "/usr/sbin/sysctl -n kern.memorystatus_level",
                                        "/usr/sbin/sysctl vm.swapusage", "/usr/bin/vm_stat"));
}

// The startup volume takes its name from diskutil and the others from the end of their mount
// point. The last row repeats the /Volumes prefix and must still come out as plain Odd.
TEST(FunctionsMacSourceTest, DiskSpaceNamesTheVolumes) {
  tovelo_testing::FakeProber p;
  p.outputs = {
      {"/bin/df -k",
       "Filesystem 1024-blocks Used Available Capacity iused ifree %iused Mounted on\n"
       "/dev/disk3s1s1 971350180 9653936 455063504 3% 404167 4550635040 0% /\n"
       "/dev/disk5s1 1953125000 1 976562500 1% 1 1 0% /Volumes/Backup\n"
       "/dev/disk6s1 1953125 1 976562 1% 1 1 0% /Volumes//Volumes/Odd\n"},
      {"/usr/sbin/diskutil info -plist /", smart_plist("Verified")},
  };
  const sys::Inputs in{std::make_shared<sys::MacSource>(p, sys::MacPaths{}), std::make_shared<tovelo_testing::FixedClock>(0)};
  // Each KiB count is multiplied by 1024 and shown in decimal GB with one digit: 455063504 gives
  // 465.99, so 466.0, and 976562 falls just short of a billion bytes and rounds to 1.0.
  EXPECT_EQ(tovelo_common::json::to_compact(*sys::DiskSpace(in).run({})),
            R"({"volumes":[{"free_gb":466.0,"is_startup":true,"name":"Work Disk","total_gb":994.7},)"
            R"({"free_gb":1000.0,"is_startup":false,"name":"Backup","total_gb":2000.0},)"
            R"({"free_gb":1.0,"is_startup":false,"name":"Odd","total_gb":2.0}]})");

  tovelo_testing::FakeProber q;
  // Without an answer from diskutil the startup volume gets the standard name. Its sizes stay in
  // KiB here, since the conversion to GB belongs to the built-in.
  q.outputs = {{"/bin/df -k", "Filesystem\n/dev/disk3s1s1 100 1 50 1% 1 1 0% /\n"}};
  EXPECT_EQ(sys::MacSource(q, sys::MacPaths{}).volumes(), (std::vector<sys::Volume>{{"Macintosh HD", true, 100, 50}}));
  // diskutil runs even when df lists nothing.
  tovelo_testing::FakeProber r;
  EXPECT_TRUE(sys::MacSource(r, sys::MacPaths{}).volumes().empty());
  EXPECT_THAT(r.commands(), ElementsAre("/bin/df -k", "/usr/sbin/diskutil info -plist /"));
}

TEST(FunctionsMacSourceTest, HealthScanStampsTheClocksTime) {
  Laptop l;
  // The clock is fixed in milliseconds, and the stamp has to keep the last 042 of them.
  const sys::Inputs in{std::make_shared<sys::MacSource>(l.prober, l.paths), std::make_shared<tovelo_testing::FixedClock>(1769850307042)};
  // An argument the scan does not know must not change the report.
  const auto report = *sys::HealthScan(in).run(nlohmann::json{{"ignored", true}});
  EXPECT_EQ(report["scanned_at"], "2026-01-31T09:05:07.042Z");
  // Memory level 12 (−20), 5 GB free after rounding (−10), weak Wi-Fi (−10), two jobs waiting (−10).
  EXPECT_EQ(report["score"], 50);
  // The order of the findings is checked too: memory comes before disk space.
  EXPECT_EQ(report["attention"][0]["summary"], "Memory is critically low.");
  EXPECT_EQ(report["attention"][1]["summary"], "5 GB of disk space is free.");
  // The idle printer is not paused, yet both of its waiting jobs count as stuck.
  EXPECT_EQ(report["printers"], (nlohmann::json{{"count", 1}, {"paused", 0}, {"stuck_jobs", 2}}));
}

}  // namespace
