// The system tools' parsers, from fixtures written to the tools' formats.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/functions/system/system.hpp"

namespace sys = functions::system;
using std::nullopt;

namespace {

// Wraps property lines in the frame of one registry entry. The frame holds no quoted key, so
// whatever the parser finds comes from the body. Each line of a body must end with its own
// newline, since the closing brace is appended straight after it.
std::string ioreg(const std::string& body) {
  return "+-o AppleSmartBattery  <class AppleSmartBattery, id 0x100000abc, registered, matched, active>\n    {\n" +
         body + "    }\n";
}

// Builds a property list with the asked key first and an unrelated integer entry after it, so a
// parser has to pick the value by its key. The value goes in unescaped: one with an ampersand or
// an angle bracket would make the XML malformed.
std::string plist(const std::string& key, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>" + key +
         "</key>\n\t<string>" + value + "</string>\n\t<key>Other</key>\n\t<integer>5</integer>\n</dict>\n</plist>\n";
}

// Both readers take the whole text or nothing. A value one past the type's limit gives no number;
// it neither wraps nor sticks at the limit.
TEST(FunctionsParsersTest, NumberReadings) {
  EXPECT_EQ(sys::read_i64("+5"), 5);
  // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a positive
  // number first and negating afterwards would fail here.
  EXPECT_EQ(sys::read_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(sys::read_i64("9223372036854775808"), nullopt);
  EXPECT_EQ(sys::read_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(sys::read_u64("18446744073709551616"), nullopt);
  // Blanks at either end, a lone sign, a fraction and a hex prefix are all refused. The last entry
  // is a decimal digit outside ASCII, in UTF-8, which must not count as a digit either.
  for (const char* bad : {"", "-5", " 5", "5 ", "+", "1.0", "0x10", "\xD9\xA1"}) {
    EXPECT_EQ(sys::read_u64(bad), nullopt) << bad;
  }
}

// Capacity is the full charge as a percentage of the design value: 4200 of 5000 gives 84. 5200 of
// 5000 would be 104 and is held at 100. A design capacity of 0 gives no percentage, which avoids a
// division by zero. Blanks around the equals sign are optional, and a nonzero
// PermanentFailureStatus sets the fault flag.
TEST(FunctionsParsersTest, IoregBattery) {
  struct Case {
    std::string body;
    // The fields run: present, fault, charge percent, cycles, capacity percent. The charge stays
    // empty for the batteries here; parse_pmset is what reads it.
    sys::BatteryReading want;
  } cases[] = {
      {"      \"DesignCapacity\" = 5000\n", {}},  // no "CycleCount": no battery
      {"      \"CycleCount\" = 312\n      \"FullChargeCapacity\" = 4200\n      \"DesignCapacity\" = 5000\n"
       "      \"PermanentFailureStatus\" = 0\n",
       {true, false, nullopt, 312, 84}},
      {"      \"CycleCount\" = 5\n      \"FullChargeCapacity\" = 5200\n      \"DesignCapacity\" = 5000\n",
       {true, false, nullopt, 5, 100}},
      // Without a full-charge capacity the raw one counts; the quoted key is matched whole.
      {"      \"CycleCount\" = 5\n      \"AppleRawFullChargeCapacity\" = 1\n      \"AppleRawMaxCapacity\" = 4000\n"
       "      \"DesignCapacity\" = 5000\n",
       {true, false, nullopt, 5, 80}},
      {"      \"CycleCount\" = 5\n      \"FullChargeCapacity\" = 4000\n      \"DesignCapacity\" = 0\n",
       {true, false, nullopt, 5, nullopt}},
      {"      \"CycleCount\"=1\n      \"PermanentFailureStatus\" = 3\n", {true, true, nullopt, 1, nullopt}},
      // Digits of another script match the pattern but do not read.
      {"      \"CycleCount\" = \xD9\xA1\xD9\xA2\n", {true, false, nullopt, nullopt, nullopt}},
  };
  // The body is printed on failure because the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(sys::parse_ioreg_battery(ioreg(c.body)), c.want) << c.body;
  // The first "A" is followed by x instead of a number, so the search goes on to the second one
  // and returns 7.
  EXPECT_EQ(sys::ioreg_number("\"A\" = x \"A\" = 7", "A"), 7);  // the first place that matches
}

// The charge is the percentage after the battery's name and id, with 0 and 100 both allowed. 150
// is out of range. 1000 must not be cut down to its first or last three digits, and the 55% inside
// the parentheses is not a charge.
TEST(FunctionsParsersTest, PmsetCharge) {
  struct Case {
    const char* text;
    // Empty means that no usable charge was found, which differs from a battery at 0.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t87%; discharging; 4:12 remaining\n", 87},
      {" -InternalBattery-0 (id=1)\t100%; charged;\n", 100},
      {" -InternalBattery-0 (id=1)\t0%; charging;\n", 0},
      {" -InternalBattery-0 (id=1)\t150%; charged;\n", nullopt},
      {" -InternalBattery-0 (id=1)\t1000%; charged;\n", nullopt},
      {" -InternalBattery-0 (id=55%)\n 87%\n", nullopt},  // the charge must be on the battery's line
      {"Now drawing from 'AC Power'\n", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parse_pmset(c.text), c.want) << c.text;
}

// The result pairs total and available space, the second and fourth columns; the used column
// between them is skipped. Four columns are enough, and CRLF line ends are accepted. A missing
// row, a row with too few columns or a negative figure gives no result at all, not a partial pair.
TEST(FunctionsParsersTest, DfStartupVolume) {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* text;
    // Both figures are counts of 1024-byte blocks, as the header says.
    std::optional<Pair> want;
  } cases[] = {
      {"Filesystem 1024-blocks Used Available Capacity iused ifree %iused Mounted on\n"
       "/dev/disk3s1s1 971350180 9653936 455063504 3% 404167 4550635040 0% /\n",
       Pair{971350180, 455063504}},
      {"Filesystem 1024-blocks Used Available\r\n/dev/disk1 100 40 60\r\n", Pair{100, 60}},
      {"Filesystem 1024-blocks Used Available\n", nullopt},
      {"Filesystem\n/dev/disk1 100 40\n", nullopt},
      {"Filesystem\n/dev/disk1 100 40 -60 x /\n", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parse_df(c.text), c.want) << c.text;
}

// Unlike parse_df, which gives up on a bad row, the volume list leaves such a row out and carries
// on with the next.
TEST(FunctionsParsersTest, DfVolumesKeepTheStartupVolumeAndThoseUnderVolumes) {
  // Three rows under /Volumes are there to be dropped: Recovery, which is matched by its whole
  // name, so Recovery 2 stays; Broken, whose available column is not a number; and Short, whose
  // device is just /dev. The automounter row has a blank in its first column, which shifts the
  // columns after it.
  const std::string text =
      "Filesystem     1024-blocks      Used Available Capacity iused      ifree %iused  Mounted on\n"
      "/dev/disk3s1s1   971350180   9653936 455063504     3%  404167 4550635040    0%   /\n"
      "devfs                  205       205         0   100%     710          0  100%   /dev\n"
      "/dev/disk3s5     971350180 502640436 455063504    53% 2166236 4550635040    0%   /System/Volumes/Data\n"
      "map auto_home            0         0         0   100%       0          0  100%   /System/Volumes/Data/home\n"
      "/dev/disk5s1     488245288 100000000 388245288    21%       1 3882452880    0%   /Volumes/My  Backup\n"
      "/dev/disk4s1       1000000    500000    500000    50%       1    5000000    0%   /Volumes/Recovery\n"
      "/dev/disk7s1       1000000    500000      lots    50%       1    5000000    0%   /Volumes/Broken\n"
      "/dev         2000000   1000000   1000000    50%       1    5000000    0%   /Volumes/Short\n"
      "/dev/disk8s1      2000000   1000000   1000000    50%       1    5000000    0%   /Volumes/Recovery 2\n";
  // The fields are mount point, total and available. The order of the rows is kept, since
  // comparing vectors depends on it.
  const std::vector<sys::DfVolume> want = {
      {"/", 971350180, 455063504},
      {"/Volumes/My Backup", 488245288, 388245288},  // blanks inside a mount point become one
      {"/Volumes/Recovery 2", 2000000, 1000000},
  };
  EXPECT_EQ(sys::parse_df_volumes(text), want);
  // The only row stands where the header belongs, so it is skipped even though it looks like a
  // valid startup volume.
  EXPECT_TRUE(sys::parse_df_volumes("/dev/disk1 1 1 1 1 1 1 1 /\n").empty());  // the first line is a header
}

// The status word falls into four results. Verified is ok; Failing and About to Fail are fail. An
// absent key, an empty value, Not Supported and text that is no property list are unknown. Another
// word, such as the lower-case verified, becomes warn, so an unfamiliar status is not passed off
// as healthy.
TEST(FunctionsParsersTest, SmartStatusAndVolumeName) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {plist("SMARTStatus", "Verified"), "ok"},
      {plist("SMARTStatus", "Failing"), "fail"},
      {plist("SMARTStatus", "About to Fail"), "fail"},
      {plist("SMARTStatus", "Not Supported"), "unknown"},
      {plist("SMARTStatus", ""), "unknown"},
      {plist("VolumeName", "Macintosh HD"), "unknown"},
      {plist("SMARTStatus", "verified"), "warn"},  // case-sensitive
      {"not a property list", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parse_smart(c.text), c.want) << c.text;
  // Blanks and line ends around the name are trimmed, while the blank inside it stays.
  EXPECT_EQ(sys::parse_volume_name(plist("VolumeName", "  Macintosh HD \n")), "Macintosh HD");
  // A name of blanks alone counts as no name, so a caller never gets an empty title from it.
  EXPECT_EQ(sys::parse_volume_name(plist("VolumeName", "   ")), nullopt);
  EXPECT_EQ(sys::parse_volume_name(plist("SMARTStatus", "Verified")), nullopt);
}

// The unit letter sets the divisor towards GiB: 1536 M / 1024 = 1.5, 524288 K / 1048576 = 0.5, and
// G is taken as it stands. An unlisted unit such as T, a malformed number or a missing used field
// gives no value, so it can't be mistaken for zero swap.
TEST(FunctionsParsersTest, SwapUsedInGiB) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"vm.swapusage: total = 2048.00M  used = 1536.00M  free = 512.00M  (encrypted)", 1.5},
      {"vm.swapusage: total = 4.00G  used = 2.00G  free = 2.00G", 2.0},
      {"vm.swapusage: total = 1024.00K  used = 524288.00K  free = 0.00K", 0.5},
      {"used=3G", 3.0},
      {"used = 1.2.3M", nullopt},
      {"used = 12T", nullopt},
      {"vm.swapusage: total = 0.00M", nullopt},
  };
  // Exact comparison of doubles works here because 0.5, 1.5, 2 and 3 have exact binary forms. A
  // new case with a value such as 0.1 would need more care.
  for (const auto& c : cases) EXPECT_EQ(sys::parse_swap_used_gb(c.text), c.want) << c.text;
}

TEST(FunctionsParsersTest, NwiTakesTheFirstEnInterfaceOfTheIpv4Part) {
  // The tunnel comes first but its name does not start with en, so it is passed over. en0 wins
  // over en5 by its place in the list.
  const std::string v4 =
      "Network information\n\nIPv4 network interface information\n"
      "   utun3 : flags      : 0x5 (IPv4,DNS)\n           address    : 10.8.0.2\n"
      "     en0 : flags      : 0x7 (IPv4,IPv6,DNS)\n           address    : 192.168.1.20\n"
      "           reach      : 0x00000002 (Reachable)\n"
      "     en5 : flags      : 0x7 (IPv4)\n\n   REACH : flags 0x00000002 (Reachable)\n\n";
  // The IPv6 part added here has reachability flags of zero. The state must still be online, as
  // the IPv4 part alone decides.
  EXPECT_EQ(sys::parse_nwi(v4 + "IPv6 network interface information\n   REACH : flags 0x0\n"),
            (sys::NetworkState{"en0", true}));
  // The reverse case: IPv6 has an interface and is reachable, yet neither may leak into the
  // result.
  const std::string v6_only =
      "IPv4 network interface information\n   No IPv4 states found\n   REACH : flags 0x00000000 (Not Reachable)\n"
      "IPv6 network interface information\n     en7 : flags      : 0x2 (IPv6)\n"
      "   REACH : flags 0x00000002 (Reachable)\n";
  EXPECT_EQ(sys::parse_nwi(v6_only), (sys::NetworkState{nullopt, false}));
  // Empty output reads as offline without an interface, the same as a tool that reports no
  // network.
  EXPECT_EQ(sys::parse_nwi(""), (sys::NetworkState{nullopt, false}));
}

// The signal is the first figure of the signal and noise pair, so "-58 dBm / -90 dBm" gives -58.
// Wrong shapes, such as an object where the interface list should be, give no value, and broken
// JSON must not throw.
TEST(FunctionsParsersTest, AirportSignal) {
  // The entries cover a named one without a signal, a bare string that must be skipped, an unnamed
  // one with -71, the wanted en0 and an en1 without a signal. The unnamed entry precedes en0, so
  // taking simply the first signal would give -71 for en0 as well.
  const std::string report =
      R"({"SPAirPortDataType":[{"spairport_airport_interfaces":[{"_name":"awdl0"},"odd",)"
      R"({"spairport_current_network_information":{"spairport_signal_noise":"-71 dBm / -90 dBm"}},)"
      R"({"_name":"en0","spairport_current_network_information":{"spairport_signal_noise":"-58 dBm / -90 dBm"}},)"
      R"({"_name":"en1"}]}]})";
  struct Case {
    std::string text;
    const char* interface;
    std::optional<std::int64_t> want;
  } cases[] = {
      {report, "en0", -58},
      {report, "en1", nullopt},  // the named entry answers, even without a signal
      {report, "en9", -71},      // no entry bears the name: the first signal of any entry
      {R"({"SPAirPortDataType":[]})", "en0", nullopt},
      {R"({"SPAirPortDataType":[{"spairport_airport_interfaces":{}}]})", "en0", nullopt},
      {R"({"SPAirPortDataType":[{"spairport_airport_interfaces":[{"_name":"en0","spairport_current_network_information":{"spairport_signal_noise":"weak"}}]}]})",
       "en0", nullopt},
      {"not json", "en0", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parse_airport_signal(c.text, c.interface), c.want) << c.text;
}

// Printers come from lines that start with the word "printer" and a name. The indented reason
// line, a line without a name and the word "printers" yield nothing.
TEST(FunctionsParsersTest, LpstatPrintersAndJobs) {
  const std::string printers =
      "printer Office_4 is idle.  enabled since Mon Jan  5 10:00:00 2026\n"
      "printer HP_LaserJet_400 disabled since Mon Jan  5 10:00:00 2026 -\n\tPaused\n"
      "printer Lab now printing Lab-12.  enabled since Mon Jan  5 10:00:00 2026\r\n"
      "printer Den is idle.  enabled since Mon Jan  5 10:00:00 2026 - paused by user\n"
      "printer \nprinters are fine\n";
  // The flags are paused, then printing. Disabled means paused, and so does the "paused by user"
  // remark after an idle state, which is why Den is paused although it is idle.
  const std::vector<sys::PrinterState> want_printers = {
      {"Office_4", false, false}, {"HP_LaserJet_400", true, false}, {"Lab", false, true}, {"Den", true, false}};
  EXPECT_EQ(sys::parse_lpstat_p(printers), want_printers);

  const std::string jobs =
      "HP_LaserJet_400-123  alice  1024  Mon Jan  5 10:00:00 2026\n"
      "Office-A-7  bob  10  Mon Jan  5 10:00:00 2026\n"
      "Office-A-x  bob  10\n-5 carol 1\nnohyphen 1\n\n";
  // A job id is split at its last hyphen, since printer names may hold hyphens themselves:
  // Office-A-7 becomes Office-A and 7. Ids without a hyphen or with a tail that is not a number
  // are dropped. "-5" is kept with an empty printer name.
  const std::vector<sys::QueuedJob> want_jobs = {{"HP_LaserJet_400", 123}, {"Office-A", 7}, {"", 5}};
  EXPECT_EQ(sys::parse_lpstat_o(jobs), want_jobs);
}

// Strings are trimmed, and a blank one counts as missing, so the blank chip_type gives way to
// cpu_type; a filled chip_type wins over it. Memory is the leading number, with or without a unit.
// A value of the wrong JSON type empties that field alone, while a wrong outer shape empties the
// whole result.
TEST(FunctionsParsersTest, HardwareReport) {
  struct Case {
    std::string text;
    sys::Hardware want;
  } cases[] = {
      {R"({"SPHardwareDataType":[{"machine_name":" MacBook Pro ","machine_model":"Mac14,5","chip_type":"Apple M2 Max","cpu_type":"x","physical_memory":"32 GB"}]})",
       {"MacBook Pro", "Mac14,5", "Apple M2 Max", 32}},
      {R"({"SPHardwareDataType":[{"machine_name":"  ","machine_model":"MacPro7,1","chip_type":" ","cpu_type":"8-Core Intel Xeon W","physical_memory":"lots"}]})",
       {nullopt, "MacPro7,1", "8-Core Intel Xeon W", nullopt}},
      {R"({"SPHardwareDataType":[{"machine_model":5,"physical_memory":"16"}]})", {nullopt, nullopt, nullopt, 16}},
      {R"({"SPHardwareDataType":[]})", {}},
      {R"({"SPHardwareDataType":["x"]})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::parse_hardware(c.text), c.want) << c.text;
}

// The first "Pages active" line has no number and is passed over for the next one.
TEST(FunctionsParsersTest, VmStat) {
  const std::string text =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
      "Pages free:                               12345.\n"
      "Pages active: many.\n"
      "Pages active:                            123456.\n"
      "Pages inactive:                          111111.\n"
      "Pages wired down:                         50000.\n"
      "Pages stored in compressor:               30000.\n"
      "Pages occupied by compressor:             25000.\n";
  // The fields are page size, active, wired and compressed pages. The last is the "stored in
  // compressor" count of 30000, not the 25000 pages that the compressor occupies.
  EXPECT_EQ(sys::parse_vm_stat(text), (sys::VmStat{16384, 123456, 50000, 30000}));
  // Without a page size the counts can't be turned into bytes, so there is no result. Missing
  // counts, as in the next check, are simply zero.
  EXPECT_EQ(sys::parse_vm_stat("Pages active: 5.\n"), nullopt);
  EXPECT_EQ(sys::parse_vm_stat("(page size of 4096 bytes)\n"), (sys::VmStat{4096, 0, 0, 0}));
  // Dots and blanks after the digits are stripped. If nothing is left of the number, the count is
  // zero.
  EXPECT_EQ(sys::vm_stat_count("Pages active:  123456..  \n", "Pages active:"), 123456u);
  EXPECT_EQ(sys::vm_stat_count("Pages active: .\n", "Pages active:"), 0u);
}

TEST(FunctionsParsersTest, BootTime) {
  EXPECT_EQ(sys::parse_boottime("{ sec = 1700000000, usec = 123456 } Tue Nov 14 22:13:20 2023\n"), 1700000000);
  // Real output puts sec ahead of usec, and the parser relies on that order.
  EXPECT_EQ(sys::parse_boottime("{ usec = 5, sec=42 }"), 5);  // "usec" holds "sec": the first match counts
  EXPECT_EQ(sys::parse_boottime("booted a while ago"), nullopt);
}

// Covers the Linux counterparts of the readings above: the /proc files, nmcli and smartctl.
TEST(FunctionsParsersTest, LinuxSources) {
  const std::string meminfo =
      "MemTotal:       24680700 kB\nMemFree:  100 kB\nMemAvailable:   21981968 kB\nHugePages_Total:       0\n";
  EXPECT_EQ(sys::meminfo_kib(meminfo, "MemTotal"), 24680700u);
  EXPECT_EQ(sys::meminfo_kib(meminfo, "MemAvailable"), 21981968u);
  // A line without a unit is accepted, but a unit other than kB is refused, because the result is
  // in KiB.
  EXPECT_EQ(sys::meminfo_kib(meminfo, "HugePages_Total"), 0u);
  // Keys are matched whole; a prefix such as Mem must not pick up MemTotal.
  EXPECT_EQ(sys::meminfo_kib(meminfo, "Mem"), nullopt);
  EXPECT_EQ(sys::meminfo_kib("MemTotal: 5 MB\n", "MemTotal"), nullopt);

  EXPECT_EQ(sys::parse_proc_btime("cpu  1 2 3\nbtime 1766130000\nprocesses 5\n"), 1766130000);

  // A default route needs an all-zero destination and the lowest flag bit, which means up. wg0 has
  // only the first, eth0 only the second, and wlan0 with flags 0003 has both.
  const std::string route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wg0\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n"  // not up
      "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  EXPECT_EQ(sys::default_route_interface(route), "wlan0");
  EXPECT_EQ(sys::default_route_interface("Iface\tDestination\n"), nullopt);

  // The level is the third figure after the name, behind status and link quality, and the kernel
  // writes it with a trailing dot.
  const std::string wireless =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      " wlan0: 0000   54.  -56.  -256        0      0      0      0      0        0\n"
      " wlan1: 0000   54.  70.  0        0      0      0      0      0        0\n";
  EXPECT_EQ(sys::wireless_level_dbm(wireless, "wlan0"), -56);
  EXPECT_EQ(sys::wireless_level_dbm(wireless, "wlan1"), nullopt);  // a relative level, not dBm
  // The name must match up to the colon, so wlan does not find wlan0.
  EXPECT_EQ(sys::wireless_level_dbm(wireless, "wlan"), nullopt);

  // The type must be exactly wifi, which leaves out the wifi-p2p device, and a device listed twice
  // is returned once.
  EXPECT_EQ(sys::nmcli_wifi_devices("eth0:ethernet\nwlp2s0:wifi\np2p-dev-wlp2s0:wifi-p2p\nlo:loopback\nwlp2s0:wifi\n"),
            std::vector<std::string>{"wlp2s0"});

  EXPECT_EQ(sys::parse_smartctl_health("=== START OF READ SMART DATA SECTION ===\n"
                                       "SMART overall-health self-assessment test result: PASSED\n"),
            "ok");
  EXPECT_EQ(sys::parse_smartctl_health("SMART overall-health self-assessment test result: FAILED!\n"), "fail");
  // SCSI disks report their health in this other wording.
  EXPECT_EQ(sys::parse_smartctl_health("SMART Health Status: OK\n"), "ok");
  // The word "failed" here is about opening the device. Only the health lines count, so a
  // permission problem does not look like a broken disk.
  EXPECT_EQ(sys::parse_smartctl_health("Smartctl open device: /dev/sda failed: Permission denied\n"), "unknown");
}

}  // namespace
