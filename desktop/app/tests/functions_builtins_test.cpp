// The built-in table, and every built-in run for real on this machine through the development
// entry, with its result checked against the catalog's `returns` schema and this machine's figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cmath>
#include <string>

#include "app/functions/registry/register_all.hpp"
#include "app/functions/system/system.hpp"
#include "common/json/reader.hpp"
#include "common/process/process.hpp"
#include "common/schema/schema.hpp"
#include "testing/support.hpp"

namespace {

// Registration is checked in this process, while the real runs start the development entry as a
// child process for each call. Its JSON answer is parsed, checked against the catalog and then
// compared with figures the test reads from the system itself. One temporary home serves the whole
// real run, so the cleanup steps at its end build on each other and must stay in order.
const char* const kBuiltIns[] = {"system.health_scan", "system.device_info", "system.memory_pressure",
                                 "system.disk_space", "battery.health", "system.top_apps",
                                 "printer.check_reachable", "network.dns_test", "cleanup.scan", "cleanup.clean"};

// Registering twice must be harmless, and ids match exactly: a missing underscore or a capital
// letter finds nothing.
TEST(FunctionsBuiltinsTest, RegisterAllBindsTheBuiltInIds) {
  auto runtime = core::runtime::Runtime::new_(tovelo_common::catalog::Platform::Macos);
  functions::register_all(runtime);
  functions::register_all(runtime);  // again: the same entries
  for (const char* id : kBuiltIns) EXPECT_TRUE(runtime.is_registered(id)) << id;
  EXPECT_FALSE(runtime.is_registered("system.healthscan"));
  EXPECT_FALSE(runtime.is_registered("System.health_scan"));
}

#ifdef TOVELO_RUN_FUNCTION_BIN

// An unknown id is recorded as a failure and gives a null value, so the caller can go on.
nlohmann::json catalog_entry(const std::string& id) {
  const auto catalog =
      tovelo_common::json::read_value(tovelo_testing::read_file(tovelo_testing::source_dir() / "shared/catalog/catalog.json"));
  EXPECT_TRUE(catalog);
  for (const auto& f : (*catalog)["functions"]) {
    if (f["id"] == id) return f;
  }
  ADD_FAILURE() << id << " is not in the catalog";
  return {};
}

// The environment is inherited, so the home and the XDG folders all have to be set. An
// XDG_CACHE_HOME left over from the user's session would otherwise send the cleanup to the real
// cache. If the program cannot be run, the failure is recorded and an empty result is returned.
tovelo_common::process::Result run_entry(const tovelo_testing::TempDir& home, const std::string& id,
                                         const std::string& params) {
  tovelo_common::process::Options o;
  o.program = TOVELO_RUN_FUNCTION_BIN;
  o.args = {"--data", (home / "data").string(), "--no-record", id, params};
  o.inherit_env = true;
  // Every folder the cleanup may touch lies in the temporary home.
  o.env = {{"HOME", home.path().string()},
           {"XDG_CACHE_HOME", (home / ".cache").string()},
           {"XDG_STATE_HOME", (home / ".local/state").string()},
           {"XDG_DATA_HOME", (home / ".local/share").string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()},
           {"TOVELO_LOG", "off"}};
  o.time_limit = std::chrono::seconds(120);
  const auto r = tovelo_common::process::run(o);
  EXPECT_TRUE(r) << id;
  return r ? *r : tovelo_common::process::Result{};
}

// Checks run from the outside in: exit code, JSON, status, then schema. They use EXPECT because
// the ASSERT macros can't be used in a function that returns a value; the early return stands in
// for one where the JSON can't be read.
nlohmann::json run_for_real(const tovelo_testing::TempDir& home, const std::string& id, const std::string& params) {
  const auto r = run_entry(home, id, params);
  EXPECT_TRUE(r.success()) << id << ": " << r.err;
  const auto outcome = tovelo_common::json::read_value(r.out);
  EXPECT_TRUE(outcome) << r.out;
  if (!outcome) return {};
  EXPECT_EQ((*outcome)["status"], "ok") << r.out;
  const nlohmann::json result = outcome->value("result", nlohmann::json());
  const auto validator = tovelo_common::schema::Validator::compile(catalog_entry(id)["returns"]);
  EXPECT_TRUE(validator);
  if (validator) {
    const auto error = validator->validate(result);
    EXPECT_FALSE(error) << id << ": " << (error ? error->message() : "") << " in " << r.out;
  }
  return result;
}

// The expectations assume a Linux machine with /proc, no battery, no printer and at least three
// groups of processes.
TEST(FunctionsBuiltinsTest, EveryBuiltInRunsOnThisMachine) {
  tovelo_testing::TempDir home;
  const std::string meminfo = tovelo_testing::read_file("/proc/meminfo");
  // MemTotal is in KiB, and 1048576 KiB are one GiB. The fraction is cut off: 16,300,000 KiB gives
  // 15, not 16.
  const auto total_gib = static_cast<std::int64_t>(functions::system::meminfo_kib(meminfo, "MemTotal").value_or(0) / 1048576);
  struct statvfs st {};
  ASSERT_EQ(::statvfs("/", &st), 0);
  // f_blocks counts in units of f_frsize, not f_bsize. Disk sizes are in decimal gigabytes, unlike
  // the memory above.
  const double disk_gb = static_cast<double>(st.f_blocks) * static_cast<double>(st.f_frsize) / 1e9;

  const auto scan = run_for_real(home, "system.health_scan", "{}");
  EXPECT_EQ(scan["memory"]["total_gb"], total_gib);
  // A figure rounded to a tenth can be off by 0.05; the extra 0.001 leaves room for floating-point
  // error.
  EXPECT_NEAR(scan["disk"]["total_gb"].get<double>(), disk_gb, 0.051);
  EXPECT_THAT(scan["scanned_at"].get<std::string>(), ::testing::MatchesRegex("20[0-9-]+T[0-9:.]+Z"));

  const auto device = run_for_real(home, "system.device_info", "{}");
  EXPECT_EQ(device["memory_gb"], total_gib);
  // Rounding goes first to a tenth and then to a whole number, and the order matters: 249.46
  // becomes 249.5 and then 250, while rounding once would give 249.
  EXPECT_EQ(device["storage_total_gb"], std::llround(std::round(disk_gb * 10) / 10));
  EXPECT_GE(device["uptime_hours"].get<double>(), 0.0);  // a machine up for minutes rounds to 0

  const auto memory = run_for_real(home, "system.memory_pressure", "{}");
  EXPECT_EQ(memory["total_gb"], total_gib);
  EXPECT_GT(memory["used_gb"].get<double>(), 0.0);

  const auto disk = run_for_real(home, "system.disk_space", "{}");
  ASSERT_FALSE(disk["volumes"].empty());
  EXPECT_EQ(disk["volumes"][0]["is_startup"], true);
  EXPECT_NEAR(disk["volumes"][0]["total_gb"].get<double>(), disk_gb, 0.051);

  // This machine has no battery.
  EXPECT_EQ(run_for_real(home, "battery.health", "{}"), (nlohmann::json{{"present", false}}));

  const auto top = run_for_real(home, "system.top_apps", R"({"sort_by":"memory","limit":3})");
  ASSERT_EQ(top["apps"].size(), 3u);
  EXPECT_GT(top["apps"][0]["memory_mb"].get<std::int64_t>(), 0);
  EXPECT_GE(top["apps"][0]["memory_mb"].get<std::int64_t>(), top["apps"][2]["memory_mb"].get<std::int64_t>());

  // 2,000,000 bytes are 1.9 MB of 1048576 bytes each, reported as 1 because sizes are cut, not
  // rounded. The folder "app" counts as one item, whatever it holds.
  tovelo_testing::write_file(home / ".cache/app/blob", std::string(2'000'000, 'x'));
  const auto scanned = run_for_real(home, "cleanup.scan", "{}");
  EXPECT_EQ(scanned["categories"][0], (nlohmann::json{{"category", "caches"}, {"size_mb", 1}, {"items", 1},
                                                      {"note", "Apps rebuild their caches as needed; some may open a little slower once."}}));
  const auto cleaned = run_for_real(home, "cleanup.clean", R"({"categories":["caches"]})");
  EXPECT_EQ(cleaned["items"], 1);
  // The file was moved and not deleted: it lies under the returned id, then the category, then its
  // old relative path.
  EXPECT_TRUE(std::filesystem::exists(home / ".local/share/app.tovelo.desktop/holding" /
                                      cleaned["holding_id"].get<std::string>() / "caches/app/blob"));

  // No printer is set up here: the real run answers the error for an unknown queue. (The DNS test
  // is left to its injected resolver: a real run would send queries off this machine.)
  const auto none = run_entry(home, "printer.check_reachable", R"({"printer":"Nowhere"})");
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "{\"status\":\"error\",\"code\":\"unknown_printer\",\"message\":\"No printer called Nowhere is set up on this Mac.\"}\n");
}

#endif

}  // namespace
