// The health report's rules and the results of device info, memory pressure and disk space,
// from readings alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/functions/system/report.hpp"
#include "common/json/writer.hpp"

namespace sys = functions::system;
using std::nullopt;

namespace {

// A healthy computer: every rule quiet.
sys::Observations healthy() {
  // Battery, printers, jobs and Wi-Fi signal keep their defaults, which stand for a computer
  // without them. Tests change single fields, so any item they see comes from that change.
  sys::Observations o;
  // 488281250 KiB x 1024 = 500,000,000,000 bytes: disk sizes are reported in decimal gigabytes.
  o.disk_total_kb = 488281250;  // 500 GB
  o.disk_free_kb = 244140625;   // 250 GB
  o.disk_health = "ok";
  o.memory_gb = 16;
  o.memory_level = 60;
  o.swap_used_gb = 0.25;
  o.network = {"en0", true};
  o.connection = "ethernet";
  o.login_items = 3;
  return o;
}

// KiB whose decimal gigabytes are `gb` (rounded up to a whole KiB).
std::uint64_t kib_for_gb(double gb) { return static_cast<std::uint64_t>(gb * 1e9 / 1024 + 0.999); }

// Returns the items and hands out the score only when the caller asks for it.
std::vector<sys::Attention> items(const sys::Observations& o, std::int64_t* score = nullptr) {
  std::int64_t s = 0;
  auto out = sys::attention_items(o, s);
  if (score != nullptr) *score = s;
  return out;
}

// Comparing the compact text fixes the keys, their sorted order and the number format all at once.
// An absent battery is reduced to its present flag, and the 0.25 of swap shows up as 0.3.
TEST(FunctionsReportTest, HealthyComputerGivesTheWholeReport) {
  const auto report = sys::summarize(healthy(), "2026-01-31T09:05:07.042Z");
  EXPECT_EQ(tovelo_common::json::to_compact(report),
            R"({"attention":[],"battery":{"present":false},"disk":{"free_gb":250.0,"health":"ok","total_gb":500.0},)"
            R"("memory":{"pressure":"normal","swap_used_gb":0.3,"total_gb":16},)"
            R"("network":{"connection":"ethernet","online":true,"wifi_quality":"none","wifi_signal_dbm":null},)"
            R"("printers":{"count":0,"paused":0,"stuck_jobs":0},"scanned_at":"2026-01-31T09:05:07.042Z","score":100,)"
            R"("startup":{"login_items":3}})");
  // Without sizes the whole disk object is left out, even though the health is still known. The
  // memory object stays, because the pressure word comes from the level alone.
  sys::Observations no_df = healthy();
  no_df.disk_total_kb.reset();
  no_df.disk_free_kb.reset();
  no_df.memory_gb.reset();
  no_df.swap_used_gb.reset();
  const auto bare = sys::summarize(no_df, "t");
  EXPECT_FALSE(bare.contains("disk"));
  EXPECT_EQ(bare["memory"], (nlohmann::json{{"pressure", "normal"}}));
}

// The reading's fields are present, fault, charge, cycles and capacity.
TEST(FunctionsReportTest, BatteryRules) {
  sys::Observations o = healthy();
  o.battery = {true, true, 55, 900, 70};
  std::int64_t score = 0;
  // A capacity of 70 would raise the wear warning by itself, but the fault replaces it: one item
  // and 25 points off, not two items.
  EXPECT_EQ(items(o, &score), (std::vector<sys::Attention>{{"crit", "battery", "The battery reports a fault."}}));
  EXPECT_EQ(score, 75);
  EXPECT_EQ(sys::summarize(o, "t")["battery"],
            (nlohmann::json{{"present", true}, {"percent", 55}, {"cycles", 900}, {"max_capacity_percent", 70},
                            {"condition", "service recommended"}}));
  o.battery = {true, false, nullopt, nullopt, 79};
  EXPECT_EQ(items(o, &score),
            (std::vector<sys::Attention>{{"warn", "battery", "The battery holds 79% of its original charge."}}));
  EXPECT_EQ(score, 90);
  // Unknown charge and cycles are left out instead of being written as null.
  EXPECT_EQ(sys::summarize(o, "t")["battery"],
            (nlohmann::json{{"present", true}, {"max_capacity_percent", 79}, {"condition", "worn"}}));
  // 80 is the first capacity that counts as normal; 79 above is already worn.
  o.battery = {true, false, nullopt, nullopt, 80};
  EXPECT_TRUE(items(o).empty());
  EXPECT_EQ(sys::summarize(o, "t")["battery"]["condition"], "normal");
}

// Rounding first keeps the text and the severity in step. 4.96 becomes 5.0 and is only a warning,
// while 4.94 becomes 4.9 and is critical. 19.96 becomes 20.0 and raises nothing. Judging the raw
// value would give "5 GB" with the critical severity.
TEST(FunctionsReportTest, FreeSpaceIsRoundedBeforeItIsJudged) {
  struct Case {
    double gb;
    std::vector<sys::Attention> want;
  } cases[] = {
      {4.96, {{"warn", "disk", "5 GB of disk space is free."}}},
      {4.94, {{"crit", "disk", "Only 4.9 GB of disk space is free."}}},
      {12.5, {{"warn", "disk", "12.5 GB of disk space is free."}}},
      {19.94, {{"warn", "disk", "19.9 GB of disk space is free."}}},
      {19.96, {}},
  };
  for (const auto& c : cases) {
    sys::Observations o = healthy();
    o.disk_free_kb = kib_for_gb(c.gb);
    EXPECT_EQ(items(o), c.want) << c.gb;
  }
  // A failing disk with 3 GB free: both disk items, free space first, 55 off.
  sys::Observations o = healthy();
  o.disk_free_kb = kib_for_gb(3);
  o.disk_health = "fail";
  std::int64_t score = 0;
  EXPECT_EQ(items(o, &score), (std::vector<sys::Attention>{{"crit", "disk", "Only 3 GB of disk space is free."},
                                                           {"crit", "disk", "The disk reports a hardware problem."}}));
  // 25 for the space and 30 for the failing disk leave 100 - 55 = 45.
  EXPECT_EQ(score, 45);
}

// The deductions exceed 100, so the score has to stop at zero instead of reaching -40.
TEST(FunctionsReportTest, EveryRuleAtItsWorstLeavesAScoreOfZero) {
  sys::Observations o = healthy();
  o.battery = {true, true, 5, 1500, 50};
  o.disk_free_kb = kib_for_gb(1);
  o.disk_health = "fail";
  o.memory_level = 5;
  o.network = {nullopt, false};
  o.connection = "wifi";
  o.wifi_signal_dbm = -90;
  o.printers = {{"Office", true, false}};
  o.login_items = 12;
  std::int64_t score = 100;
  const auto got = items(o, &score);
  EXPECT_EQ(score, 0);  // 25 + 25 + 30 + 20 + 25 + 10 + 5 = 140 off
  const std::vector<sys::Attention> want = {
      {"crit", "battery", "The battery reports a fault."},
      {"crit", "disk", "Only 1 GB of disk space is free."},
      {"crit", "disk", "The disk reports a hardware problem."},
      {"crit", "memory", "Memory is critically low."},
      {"crit", "network", "No internet connection."},  // offline: the weak signal adds nothing
      {"warn", "printer", "1 printer is paused."},
      {"warn", "startup", "12 items start at login."},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(sys::summarize(o, "t")["score"], 0);
}

// The rules run in the order battery, disk, memory, network, printer, startup. Critical items then
// move to the front, and within each severity that order stays. So network comes ahead of battery
// here, and battery ahead of memory.
TEST(FunctionsReportTest, CriticalItemsComeFirstInRuleOrder) {
  sys::Observations o = healthy();
  o.battery = {true, false, nullopt, nullopt, 60};
  // An interface is present, but the computer is offline, and that is enough for the critical
  // item.
  o.network = {"en0", false};
  o.memory_level = 20;
  std::int64_t score = 0;
  EXPECT_EQ(items(o, &score), (std::vector<sys::Attention>{{"crit", "network", "No internet connection."},
                                                           {"warn", "battery", "The battery holds 60% of its original charge."},
                                                           {"warn", "memory", "Memory is under pressure."}}));
  // 25 for the network and 10 for each of the two warnings: 100 - 45 = 55.
  EXPECT_EQ(score, 55);
}

// Stuck jobs take precedence over the count of paused printers. Three jobs on a printer that is
// working are a normal queue, while a job on an idle printer is waiting and counts. In the fifth
// case job 4 counts because A is paused, although it is queued for B, which is printing.
TEST(FunctionsReportTest, PrinterRule) {
  using P = sys::PrinterState;
  using J = sys::QueuedJob;
  struct Case {
    std::vector<P> printers;
    std::vector<J> jobs;
    // Empty means that no item is expected at all.
    std::optional<std::string> want;
    std::uint64_t stuck;
  } cases[] = {
      {{{"A", true, false}}, {{"A", 1}, {"A", 2}}, "2 print jobs are stuck on a paused printer.", 2},
      {{{"A", false, true}}, {{"A", 1}, {"A", 2}, {"A", 3}}, nullopt, 0},
      {{{"A", false, false}}, {{"A", 1}}, "1 print job is waiting.", 1},
      {{{"A", true, false}, {"B", true, true}}, {}, "2 printers are paused.", 0},
      {{{"A", true, false}, {"B", false, true}}, {{"B", 4}}, "1 print job is stuck on a paused printer.", 1},
      {{{"A", false, false}}, {}, nullopt, 0},
  };
  for (const auto& c : cases) {
    sys::Observations o = healthy();
    o.printers = c.printers;
    o.jobs = c.jobs;
    const auto got = items(o);
    if (c.want) {
      EXPECT_EQ(got, (std::vector<sys::Attention>{{"warn", "printer", *c.want}})) << *c.want;
    } else {
      EXPECT_TRUE(got.empty());
    }
    // The count in the report is checked in every case, including those without an item.
    EXPECT_EQ(sys::summarize(o, "t")["printers"]["stuck_jobs"], c.stuck);
  }
}

// Pins each limit from both sides. A level below 15 is critical and below 40 a warning. A signal
// is good down to -60 dBm, fair down to -75 and poor below that.
TEST(FunctionsReportTest, ThresholdsOfMemoryWifiAndLoginItems) {
  EXPECT_EQ(sys::memory_pressure_word(14), "critical");
  EXPECT_EQ(sys::memory_pressure_word(15), "warn");
  EXPECT_EQ(sys::memory_pressure_word(39), "warn");
  EXPECT_EQ(sys::memory_pressure_word(40), "normal");
  // An unknown level must not raise an alarm.
  EXPECT_EQ(sys::memory_pressure_word(nullopt), "normal");
  EXPECT_EQ(sys::wifi_quality("wifi", -60), "good");
  EXPECT_EQ(sys::wifi_quality("wifi", -61), "fair");
  EXPECT_EQ(sys::wifi_quality("wifi", -75), "fair");
  EXPECT_EQ(sys::wifi_quality("wifi", -76), "poor");
  EXPECT_EQ(sys::wifi_quality("wifi", nullopt), "none");
  // The signal counts only on Wi-Fi, so a leftover reading on a wired connection is ignored.
  EXPECT_EQ(sys::wifi_quality("ethernet", -90), "none");

  sys::Observations o = healthy();
  o.connection = "wifi";
  o.wifi_signal_dbm = -80;
  EXPECT_EQ(items(o), (std::vector<sys::Attention>{{"warn", "network", "The Wi-Fi signal is weak (-80 dBm)."}}));
  // Only a poor signal raises an item; a fair one stays quiet.
  o.wifi_signal_dbm = -75;
  EXPECT_TRUE(items(o).empty());
  // Ten login items are still accepted; the warning starts at eleven.
  o.login_items = 10;
  EXPECT_TRUE(items(o).empty());
  o.login_items = 11;
  EXPECT_EQ(items(o), (std::vector<sys::Attention>{{"warn", "startup", "11 items start at login."}}));
}

TEST(FunctionsReportTest, NumbersAreRoundedHalfAwayFromZeroAndWrittenShortest) {
  // 0.25 is exact in binary and so a true tie. Rounding half to even would give 0.2.
  EXPECT_EQ(sys::round1(0.25), 0.3);
  EXPECT_EQ(sys::round1(-0.25), -0.3);
  EXPECT_EQ(sys::round1(2.8672), 2.9);
  EXPECT_EQ(sys::shortest(4.0), "4");
  EXPECT_EQ(sys::shortest(12.5), "12.5");
  // Shortest means the fewest digits that read back as the same double. This sum is not the double
  // nearest to 0.3, so all 17 digits are needed.
  EXPECT_EQ(sys::shortest(0.1 + 0.2), "0.30000000000000004");
  // JSON has no form for NaN, so it is written as null.
  EXPECT_EQ(tovelo_common::json::to_compact(nlohmann::json{{"x", std::nan("")}}), R"({"x":null})");
}

// The hardware report wins over the other sources: its 32 GB stand although memory_bytes amounts
// to 16 GiB, and its model hides model_id.
TEST(FunctionsReportTest, DeviceInfo) {
  const std::int64_t now = 1'800'000'000;
  sys::DeviceReading r;
  r.hardware = {"MacBook Pro", "Mac14,5", "Apple M2 Max", 32};
  r.model_id = "ignored";
  r.os_version = "14.2.1";
  r.memory_bytes = 17179869184;
  // 3780 s / 3600 = 1.05 h, reported as 1.1.
  r.boot_time_s = now - 3780;  // 1 h 3 min
  // Storage is rounded to whole gigabytes, so 494.5 becomes 495.
  r.startup_total_kb = kib_for_gb(494.5);
  // The raw string needs its own delimiter because the model ends in a parenthesis followed by a
  // quote, which would close a plain one.
  EXPECT_EQ(tovelo_common::json::to_compact(sys::device_info(r, now)),
            R"j({"chip":"Apple M2 Max","memory_gb":32,"model":"MacBook Pro (Mac14,5)","os_version":"14.2.1",)j"
            R"("storage_total_gb":495,"uptime_hours":1.1})");

  sys::DeviceReading bare;
  // Can happen when the clock is set back. Uptime is held at zero and does not go negative.
  bare.boot_time_s = now + 60;  // a boot time in the future
  EXPECT_EQ(tovelo_common::json::to_compact(sys::device_info(bare, now)),
            R"({"chip":"unknown","memory_gb":0,"model":"Mac","os_version":"unknown","uptime_hours":0.0})");

  sys::DeviceReading partial;
  partial.hardware.machine_model = "Mac15,3";
  // 24 GiB is 25769803776 bytes, one more than this. The result of 23 shows that bytes are cut
  // down to whole GiB, not rounded.
  partial.memory_bytes = 25769803775;  // just under 24 GiB
  const auto p = sys::device_info(partial, now);
  EXPECT_EQ(p["model"], "Mac15,3");
  EXPECT_EQ(p["memory_gb"], 23);
  // Once the report has no model, model_id takes its place, and the machine name goes in front of
  // it.
  partial.hardware.machine_model.reset();
  partial.model_id = "MacBookAir10,1";
  partial.hardware.machine_name = "MacBook Air";
  EXPECT_EQ(sys::device_info(partial, now)["model"], "MacBook Air (MacBookAir10,1)");
}

TEST(FunctionsReportTest, MemoryPressure) {
  sys::MemoryReading r;
  r.memory_bytes = 17179869184;
  r.level = 39;
  r.swap_used_gb = 1.25;
  // Used memory is active, wired and compressed pages together: 175000 x 16384 bytes = 2.8672
  // decimal GB, shown as 2.9. The compressed part is 25000 x 16384 = 0.4096, shown as 0.4. The
  // total is in GiB: 17179869184 bytes are exactly 16.
  r.vm = sys::VmStat{16384, 100000, 50000, 25000};
  EXPECT_EQ(tovelo_common::json::to_compact(sys::memory_pressure(r)),
            R"({"compressed_gb":0.4,"pressure":"warn","swap_used_gb":1.3,"total_gb":16,"used_gb":2.9})");
  // Missing readings become zeros here, whereas the health report leaves such fields out.
  EXPECT_EQ(tovelo_common::json::to_compact(sys::memory_pressure({})),
            R"({"compressed_gb":0.0,"pressure":"normal","swap_used_gb":0.0,"total_gb":0,"used_gb":0.0})");
}

TEST(FunctionsReportTest, DiskSpace) {
  // Sizes are rounded to one decimal: 994.66 becomes 994.7, and 0.04 shows as 0.0. The volumes
  // keep the order in which they were given.
  const std::vector<sys::Volume> volumes = {{"Macintosh HD", true, kib_for_gb(994.66), kib_for_gb(466)},
                                            {"Backup", false, kib_for_gb(2000), kib_for_gb(0.04)}};
  EXPECT_EQ(tovelo_common::json::to_compact(sys::disk_space(volumes)),
            R"({"volumes":[{"free_gb":466.0,"is_startup":true,"name":"Macintosh HD","total_gb":994.7},)"
            R"({"free_gb":0.0,"is_startup":false,"name":"Backup","total_gb":2000.0}]})");
  // With no volumes the list is still there, only empty, so a reader can go through it without a
  // special case.
  EXPECT_EQ(tovelo_common::json::to_compact(sys::disk_space({})), R"({"volumes":[]})");
}

}  // namespace
