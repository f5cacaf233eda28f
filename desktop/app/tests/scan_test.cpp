// The last health scan: storing and reading it, the runs that keep it, and the icon's tone.
#include <gtest/gtest.h>

#include <string>

#include "app/core/activity/activity.hpp"
#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace {

using core::scan::LastScan;
using tovelo_common::runtime::FunctionOutcome;

// The score is fixed at 90 and the attention value goes in as given, so a test can also hand over
// items of the wrong shape.
nlohmann::json report(nlohmann::json attention) { return {{"score", 90}, {"attention", std::move(attention)}}; }

TEST(ScanTest, StoredForm) {
  const LastScan s{1769850307042, report(nlohmann::json::array())};
  // The members of the result come out in key order, attention before score, although report()
  // names the score first.
  EXPECT_EQ(core::scan::to_json(s), R"({"at":1769850307042,"result":{"attention":[],"score":90}})");
  EXPECT_EQ(core::scan::from_json(core::scan::to_json(s)), s);
  EXPECT_EQ(core::scan::from_json(R"({"result":{"a":1},"extra":true,"at":5})"), (LastScan{5, {{"a", 1}}}));
  // The stored value may also be an array read by position, the time first and the result second.
  EXPECT_EQ(core::scan::from_json(R"([7,{"a":1}])"), (LastScan{7, {{"a", 1}}}));
  // Both parts are required: the result must be an object and the time a whole number that fits a
  // signed 64-bit integer. The last case, 9223372036854775808, is one more than the largest such
  // number.
  for (const char* bad : {R"({"at":5})", R"({"at":5,"result":[1]})", R"({"at":"5","result":{}})", R"([5])",
                          R"({"at":1.5,"result":{}})", "not json", R"({"at":9223372036854775808,"result":{}})"}) {
    EXPECT_EQ(core::scan::from_json(bad), std::nullopt) << bad;
  }
}

TEST(ScanTest, Tone) {
  // The time stays at 1 because these cases differ only in the result.
  const auto tone = [](nlohmann::json result) { return core::scan::tone_for_scan(LastScan{1, std::move(result)}); };
  EXPECT_EQ(core::scan::tone_for_scan(std::nullopt), 0);
  EXPECT_EQ(tone(report(nlohmann::json::array())), 1);
  // A result with no attention list, or with one that is not an array, gets the same tone as an
  // empty list.
  EXPECT_EQ(tone({{"score", 100}}), 1);
  EXPECT_EQ(tone({{"attention", "x"}}), 1);
  // The crit item gives tone 3 although a warn item stands before it, so the first item alone does
  // not decide.
  EXPECT_EQ(tone(report({{{"severity", "warn"}}, {{"severity", "crit"}}})), 3);
  EXPECT_EQ(tone(report({{{"severity", "info"}}})), 2);
  // Items with no severity, with a severity that is not a string, or that are not objects do not
  // count, which leaves the tone of an empty list.
  EXPECT_EQ(tone(report({{{"area", "disk"}}, {{"severity", 3}}, "crit"})), 1);
  EXPECT_EQ(tone(report({{{"severity", "warn"}}})), 2);
}

// A health scan that answers what the test says and moves the clock on while it runs.
class FakeScan final : public core::runtime::Builtin {
 public:
  FakeScan(std::shared_ptr<tovelo_testing::FixedClock> clock, std::shared_ptr<core::runtime::BuiltinResult> answer)
      : clock_(std::move(clock)), answer_(std::move(answer)) {}
  // The clock moves before the answer is returned, so a time taken at the start of the run differs
  // from one taken at its end. The answer is read through the shared pointer on each run, so a
  // test can change it after the scan has been registered.
  core::runtime::BuiltinResult run(const nlohmann::json&) const override {
    clock_->set(clock_->wall_ms() + 1500);
    return *answer_;
  }

 private:
  std::shared_ptr<tovelo_testing::FixedClock> clock_;
  std::shared_ptr<core::runtime::BuiltinResult> answer_;
};

// Members are destroyed in reverse order, so core goes before tmp, the directory that holds its
// database file. Keep core declared last.
struct ScanCore {
  tovelo_testing::TempDir tmp;
  std::shared_ptr<tovelo_testing::FixedClock> clock = std::make_shared<tovelo_testing::FixedClock>(1'000'000);
  std::shared_ptr<core::runtime::BuiltinResult> answer =
      std::make_shared<core::runtime::BuiltinResult>(report({{{"area", "disk"}, {"severity", "crit"}, {"summary", "x"}}}));
  std::unique_ptr<core::Core> core;

  // The kind goes into the signed catalogue entry for system.health_scan. The catalogue is loaded
  // with the key set of the same key that signed it.
  explicit ScanCore(const char* kind = "check") {
    auto key = tovelo_testing::throwaway_key();
    tovelo_testing::FixtureCatalog c;
    c.functions = {tovelo_testing::fixture_function("system.health_scan", kind)};
    tovelo_testing::write_signed_catalog(tmp / "catalog", c, key);
    core::Core::Options options;
    options.clock = clock;
    auto opened = core::Core::open(tmp / "data/tovelo.sqlite", options);
    EXPECT_TRUE(opened);
    core = std::move(*opened);
    core->runtime().register_("system.health_scan", std::make_unique<FakeScan>(clock, answer));
    core->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp / "catalog"), std::nullopt, key.key_set());
  }
};

TEST(ScanTest, RunScanKeepsASuccessfulScan) {
  ScanCore s;
  EXPECT_EQ(s.core->last_scan(), std::nullopt);
  const auto first = s.core->run_scan(false);
  ASSERT_TRUE(first);
  // The clock starts at 1,000,000 and the fake adds 1,500 while it runs.
  EXPECT_EQ(first->at, 1'001'500);  // when it finished
  EXPECT_EQ(first->result, s.answer->value());
  EXPECT_EQ(s.core->last_scan(), *first);
  EXPECT_EQ(core::scan::tone_for_scan(s.core->last_scan()), 3);
  // An unrecorded run is stored as the last scan but adds nothing to the activity log.
  EXPECT_TRUE(core::activity::ActivityLog(s.core->db()).list(10)->empty());

  // A recorded scan goes into the activity log; a failed one leaves the stored scan alone.
  ASSERT_TRUE(s.core->run_scan(true));
  EXPECT_EQ(core::activity::ActivityLog(s.core->db()).list(10)->size(), 1u);
  // Read just before the failing run, so the comparison after it shows what that run alone did to
  // the stored value.
  const auto kept = s.core->last_scan();
  *s.answer = std::unexpected(core::runtime::BuiltinError{"broken", "it broke"});
  const auto failed = s.core->run_scan(false);
  ASSERT_FALSE(failed);
  // The code and message of the builtin's error reach the caller unchanged.
  EXPECT_EQ(failed.error(), FunctionOutcome::error("broken", "it broke"));
  EXPECT_EQ(s.core->last_scan(), kept);

  // A stored value that does not read is no scan.
  ASSERT_TRUE(core::settings::set_raw(s.core->db(), core::settings::key_last_scan, R"({"at":5})"));
  // The text is valid JSON but has no result, so it is refused as in StoredForm and last_scan()
  // gives nothing.
  EXPECT_EQ(s.core->last_scan(), std::nullopt);
}

// With the function listed as an action, run_scan(false) returns an error outcome and stores no
// scan.
TEST(ScanTest, AnUnrecordedScanMustBeACheck) {
  ScanCore s("action");
  const auto r = s.core->run_scan(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FunctionOutcome::error("not_a_check", "system.health_scan is not a check"));
  EXPECT_EQ(s.core->last_scan(), std::nullopt);
}

}  // namespace
