// Battery health: the registry's details, the result's rules, and both sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/functions/battery/battery.hpp"
#include "common/json/writer.hpp"
#include "testing/fake_prober.hpp"
#include "testing/support.hpp"

namespace battery = functions::battery;
using std::nullopt;

namespace {

// Registry text is parsed into details, and these are combined with a battery reading and an
// optional charge figure to make the result. The first two tests take these stages apart; the last
// two run them together through the Mac source, with a fake prober, and through the Linux source,
// with a made-up sysfs tree. Both sources are expected to agree on the same battery: 412 cycles,
// 4300 of 5000 mAh and 245 minutes left.
const char* const kIoreg =
    "+-o AppleSmartBattery  <class AppleSmartBattery>\n    {\n"
    "      \"AppleRawMaxCapacity\" = 4100\n      \"MaxCapacity\" = 100\n      \"CurrentCapacity\" = 76\n"
    "      \"IsCharging\" = No\n      \"ExternalConnected\" = No\n      \"Temperature\" = 3012\n"
    "      \"AvgTimeToEmpty\" = 245\n      \"AvgTimeToFull\" = 65535\n      \"CycleCount\" = 412\n"
    "      \"DesignCapacity\" = 5000\n      \"FullChargeCapacity\" = 4300\n      \"PermanentFailureStatus\" = 0\n    }\n";

// The temperature is in hundredths of a degree, so 3012 becomes 30.12. A time of 65535 stands for
// no estimate and becomes empty. CurrentCapacity is taken as a percentage only because MaxCapacity
// is 100.
TEST(FunctionsBatteryTest, RegistryDetails) {
  EXPECT_EQ(battery::parse_ioreg_details(kIoreg), (battery::Details{30.12, 245, nullopt, 5000, 4300, 76, false, false}));
  // The base text already says No for both keys, so the Yes lines added after it have to win. The
  // second one also lacks the spaces around the equals sign.
  const std::string charging = std::string(kIoreg) + "\"IsCharging\" = Yes\n\"ExternalConnected\"=Yes\n";
  const auto d = battery::parse_ioreg_details(charging);
  EXPECT_TRUE(d.charging);
  EXPECT_TRUE(d.external_power);
  // No full-charge capacity: the raw maximum; a maximum other than 100: no registry charge; 0 is no estimate.
  const auto other = battery::parse_ioreg_details(
      "\"MaxCapacity\" = 95\n\"CurrentCapacity\" = 76\n\"AppleRawMaxCapacity\" = 4100\n\"AvgTimeToEmpty\" = 0\n");
  EXPECT_EQ(other.full_charge_capacity_mah, 4100);
  EXPECT_EQ(other.percent, nullopt);
  EXPECT_EQ(other.time_to_empty_min, nullopt);
  // The key must match in full with its quotes; otherwise the longer AppleRawMaxCapacity would
  // answer first with 5.
  EXPECT_EQ(battery::read_number("\"AppleRawMaxCapacity\" = 5\n\"MaxCapacity\" = 7\n", "MaxCapacity"), 7);
  // The Yes belongs to another key on the next line and must not leak into this one.
  EXPECT_FALSE(battery::read_flag("\"IsCharging\" = No\n\"WasCharging\" = Yes\n", "IsCharging"));
}

// The condition turns at 80 percent of the design capacity: 80 is still normal and 79 is not. A
// service flag in the reading outweighs even 100 percent, and without a capacity figure the
// condition is unknown.
TEST(FunctionsBatteryTest, ResultRules) {
  const battery::Details details = battery::parse_ioreg_details(kIoreg);
  struct Case {
    functions::system::BatteryReading observation;
    const char* condition;
  } cases[] = {
      {{true, false, nullopt, 412, 80}, "normal"},
      {{true, false, nullopt, 412, 79}, "service_recommended"},
      {{true, true, nullopt, 412, 100}, "service_recommended"},
      {{true, false, nullopt, 412, nullopt}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(battery::health_result(c.observation, details, nullopt)["condition"], c.condition);
  // The charge passed in, 64, goes before the 76 from the registry.
  EXPECT_EQ(tovelo_common::json::to_compact(battery::health_result({true, false, nullopt, 412, 86}, details, 64)),
            R"({"charging":false,"condition":"normal","cycles":412,"design_capacity_mah":5000,)"
            R"("full_charge_capacity_mah":4300,"max_capacity_percent":86,"percent":64,"power_source":"battery",)"
            R"("present":true,"temperature_c":30.12,"time_to_empty_min":245,"time_to_full_min":null})");
  // The registry's charge stands in for pmset's; on a charger there is no time to empty.
  battery::Details plugged = details;
  plugged.external_power = true;
  plugged.time_to_full_min = 30;
  // With external power the 245 minutes to empty are dropped, although the details still hold
  // them.
  const auto r = battery::health_result({true, false, nullopt, nullopt, 90}, plugged, nullopt);
  EXPECT_EQ(r["percent"], 76);
  EXPECT_EQ(r["power_source"], "charger");
  EXPECT_TRUE(r["time_to_empty_min"].is_null());
  EXPECT_TRUE(r["time_to_full_min"].is_null());  // not charging
  plugged.charging = true;
  EXPECT_EQ(battery::health_result({true, false, nullopt, nullopt, 90}, plugged, nullopt)["time_to_full_min"], 30);
  // Without a battery the result has this one field, even though details and a charge were passed
  // in.
  EXPECT_EQ(battery::health_result({}, details, 50), (nlohmann::json{{"present", false}}));
}

// The registry is asked first, and its answer decides whether pmset is run at all.
TEST(FunctionsBatteryTest, MacSourceRunsPmsetOnlyForABattery) {
  tovelo_testing::FakeProber laptop;
  laptop.outputs = {{"/usr/sbin/ioreg -r -c AppleSmartBattery", kIoreg},
                    {"/usr/bin/pmset -g batt", " -InternalBattery-0 (id=1)\t64%; discharging;\n"}};
  const auto r = *battery::BatteryHealth(std::make_shared<battery::MacSource>(laptop)).run({});
  // pmset says 64 and the registry 76, so this shows which one is used.
  EXPECT_EQ(r["percent"], 64);
  // 4300 of 5000 is 86 percent. The raw maximum of 4100 would give 82.
  EXPECT_EQ(r["max_capacity_percent"], 86);
  EXPECT_THAT(laptop.commands(), ::testing::ElementsAre("/usr/sbin/ioreg -r -c AppleSmartBattery", "/usr/bin/pmset -g batt"));

  tovelo_testing::FakeProber desktop;
  // pmset would answer if asked, so the single command below shows that it was left out and not
  // merely silent.
  desktop.outputs = {{"/usr/bin/pmset -g batt", "x"}};
  EXPECT_EQ(*battery::BatteryHealth(std::make_shared<battery::MacSource>(desktop)).run({}),
            (nlohmann::json{{"present", false}}));
  EXPECT_THAT(desktop.commands(), ::testing::ElementsAre("/usr/sbin/ioreg -r -c AppleSmartBattery"));
}

// The tree is built under a temporary root, and the built-in is run again after each stage: no
// supply, on battery, then charging.
TEST(FunctionsBatteryTest, LinuxSourceFromThePowerSupplyClass) {
  tovelo_testing::TempDir root;
  const auto file = [&](const std::string& path, const std::string& text) { tovelo_testing::write_file(root / path, text); };
  EXPECT_EQ(*battery::BatteryHealth(std::make_shared<battery::LinuxSource>(root.path())).run({}),
            (nlohmann::json{{"present", false}}));
  file("sys/class/power_supply/AC/type", "Mains\n");
  file("sys/class/power_supply/AC/online", "0\n");
  file("sys/class/power_supply/BAT0/type", "Battery\n");
  file("sys/class/power_supply/BAT0/status", "Discharging\n");
  file("sys/class/power_supply/BAT0/capacity", "64\n");
  file("sys/class/power_supply/BAT0/cycle_count", "412\n");
  // Energy is given in microwatt-hours and has to be divided by the design voltage: 43 Wh at 10 V
  // is 4300 mAh, and 50 Wh is 5000 mAh.
  file("sys/class/power_supply/BAT0/energy_full", "43000000\n");
  file("sys/class/power_supply/BAT0/energy_full_design", "50000000\n");
  file("sys/class/power_supply/BAT0/voltage_min_design", "10000000\n");
  // Tenths of a degree, unlike the hundredths in the Mac registry: 301 is 30.1.
  file("sys/class/power_supply/BAT0/temp", "301\n");
  // Seconds: 14700 / 60 = 245 minutes.
  file("sys/class/power_supply/BAT0/time_to_empty_now", "14700\n");
  const auto r = *battery::BatteryHealth(std::make_shared<battery::LinuxSource>(root.path())).run({});
  EXPECT_EQ(tovelo_common::json::to_compact(r),
            R"({"charging":false,"condition":"normal","cycles":412,"design_capacity_mah":5000,)"
            R"("full_charge_capacity_mah":4300,"max_capacity_percent":86,"percent":64,"power_source":"battery",)"
            R"("present":true,"temperature_c":30.1,"time_to_empty_min":245,"time_to_full_min":null})");
  file("sys/class/power_supply/AC/online", "1\n");
  file("sys/class/power_supply/BAT0/status", "Charging\n");
  file("sys/class/power_supply/BAT0/time_to_full_now", "1800\n");
  const auto c = *battery::BatteryHealth(std::make_shared<battery::LinuxSource>(root.path())).run({});
  EXPECT_EQ(c["power_source"], "charger");
  EXPECT_EQ(c["charging"], true);
  EXPECT_EQ(c["time_to_full_min"], 30);
  // The time_to_empty_now file is still there, but it is not reported while the charger is
  // connected.
  EXPECT_TRUE(c["time_to_empty_min"].is_null());
}

}  // namespace
