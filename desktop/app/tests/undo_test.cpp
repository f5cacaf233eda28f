/*
 * Tests the store of undo records on a real database file: saving, reading back, telling whether
 * an undo is still on offer, and marking it as done. A new store object is made for each call, so
 * what carries over lies in the database. Time comes from a fake clock that the tests move by
 * hand, and some rows are read or written past the store to pin their stored form.
 */
#include "app/core/undo/undo.hpp"

#include <gtest/gtest.h>

#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

using core::undo::UndoStore;
using core::undo::UndoStrategy;
using storage_test::FakeClock;
using storage_test::Raw;
using tovelo_common::json::Value;

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::db::Db::open(file, clock);
    ASSERT_TRUE(opened) << opened.error().text();
    db.emplace(std::move(*opened));
  }
  std::int64_t save(UndoStrategy s, std::optional<std::int64_t> expires_at) {
    auto id = UndoStore(*db).save("p1", "cleanup.clean", s, Value::parse(R"({"result":{"holding_id":"h"},"params":{}})"),
                                  expires_at);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }

  tovelo_testing::TempDir dir;
  std::filesystem::path file = dir / "tovelo.sqlite";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(10'000);
  // Declared last and so destroyed first: the database closes before its temporary folder is
  // removed.
  std::optional<core::db::Db> db;
};

TEST_F(UndoTest, SaveAndGet) {
  // Times are in milliseconds: 604'800'000 is seven days, so a record saved at 10'000 expires at
  // 604'810'000.
  const auto id = save(UndoStrategy::HoldingFolder, 10'000 + 604'800'000);
  // The stored JSON has params before result although save passed them the other way round, so its
  // text does not depend on the order given.
  EXPECT_EQ(Raw(file).one("SELECT id, at, problem_id, function, strategy, data, undone_at, expires_at FROM undo"),
            R"(1|10000|p1|cleanup.clean|holding-folder|{"params":{},"result":{"holding_id":"h"}}|NULL|604810000)");
  auto r = UndoStore(*db).get(id);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(*r);
  const core::undo::UndoRecord expected{1,
                                        10'000,
                                        "p1",
                                        "cleanup.clean",
                                        UndoStrategy::HoldingFolder,
                                        Value::parse(R"({"params":{},"result":{"holding_id":"h"}})"),
                                        std::nullopt,
                                        604'810'000};
  EXPECT_EQ(**r, expected);

  auto none = UndoStore(*db).save(std::nullopt, "f", UndoStrategy::Snapshot, Value::parse("[]"), std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(Raw(file).one("SELECT problem_id, strategy, expires_at FROM undo WHERE id = 2"), "NULL|snapshot|NULL");
}

TEST_F(UndoTest, AvailabilityAndExpiry) {
  struct Case {
    std::string_view name;
    UndoStrategy strategy;
    std::optional<std::int64_t> expires_at;
    bool available;
  };
  const std::int64_t now = 10'000;
  // The moment of expiry no longer counts: at 10'000 an expiry of 10'001 is available and one of
  // 10'000 is not. With strategy none the time left makes no difference.
  const Case cases[] = {
      {"a millisecond before expiry", UndoStrategy::Inverse, now + 1, true},
      {"at expiry", UndoStrategy::Inverse, now, false},
      {"after expiry", UndoStrategy::Snapshot, now - 1, false},
      {"no expiry", UndoStrategy::Snapshot, std::nullopt, true},
      {"strategy none", UndoStrategy::None, std::nullopt, false},
      {"strategy none, not expired", UndoStrategy::None, now + 100, false},
  };
  for (const auto& c : cases) {
    clock->set(now - 5);  // saved earlier
    const auto id = save(c.strategy, c.expires_at);
    clock->set(now);
    EXPECT_EQ(UndoStore(*db).available(id), c.available) << c.name;
  }
  EXPECT_EQ(UndoStore(*db).available(12345), false);
}

TEST_F(UndoTest, MarkUndoneOnce) {
  const auto id = save(UndoStrategy::HoldingFolder, std::nullopt);
  clock->set(20'000);
  EXPECT_EQ(UndoStore(*db).mark_undone(id), true);
  clock->set(30'000);
  // The second call changes nothing, so undone_at keeps 20'000. An unknown id gives false too, and
  // the result does not tell the two apart.
  EXPECT_EQ(UndoStore(*db).mark_undone(id), false);
  EXPECT_EQ(UndoStore(*db).get(id).value()->undone_at, 20'000);
  EXPECT_EQ(UndoStore(*db).available(id), false);
  EXPECT_EQ(UndoStore(*db).mark_undone(999), false);
  EXPECT_EQ(UndoStore(*db).get(999).value(), std::nullopt);
}

TEST_F(UndoTest, UnreadableRecordsAreJsonErrors) {
  Raw raw(file);
  // The rows fail in four ways: an underscore in the strategy, quotes stored around it, JSON cut
  // short, and text after the JSON.
  raw.exec(
      "INSERT INTO undo (id, at, function, strategy, data) VALUES (1, 1, 'f', 'holding_folder', '{}'),"
      " (2, 1, 'f', '\"inverse\"', '{}'), (3, 1, 'f', 'inverse', '{\"a\":1'), (4, 1, 'f', 'inverse', '{} x')");
  for (std::int64_t id : {1, 2, 3, 4}) {
    auto r = UndoStore(*db).get(id);
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().is_json()) << id;
    // An unreadable record gives an error here, unlike an unknown id, which gives a plain false.
    auto a = UndoStore(*db).available(id);
    ASSERT_FALSE(a) << id;
    EXPECT_EQ(a.error().text(), r.error().text());
  }
  EXPECT_EQ(UndoStore(*db).get(1).error().text(),
            "bad JSON in the database: unknown variant `holding_folder`, expected one of `snapshot`, `inverse`, "
            "`holding-folder`, `none`");
}

}  // namespace
