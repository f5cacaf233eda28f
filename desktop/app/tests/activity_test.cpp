/*
 * Runs the activity log against a real SQLite file and checks what a recorded row stores, how a
 * listing orders, limits and serialises rows, and what marking as undone changes. Each test opens
 * its own temporary database through the app's `Db`, with a settable clock that makes the `at`
 * stamps predictable. Rows go in through `ActivityLog`, or by plain SQL on the same file where a
 * test needs unusual stored values or a great many rows. Results are read back through the log as
 * well as from the table itself.
 */
#include "app/core/activity/activity.hpp"

#include <gtest/gtest.h>

#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

using core::activity::ActivityKind;
using core::activity::ActivityLog;
using core::activity::NewActivity;
using storage_test::FakeClock;
using storage_test::Raw;
using tovelo_common::json::Value;

class ActivityTest : public ::testing::Test {
 protected:
  // A failed open is a fatal failure here, and gtest then skips the test body, so no test
  // dereferences an empty `db`.
  void SetUp() override {
    auto opened = core::db::Db::open(file, clock);
    ASSERT_TRUE(opened) << opened.error().text();
    db.emplace(std::move(*opened));
  }
  // A failed insert is recorded as a test failure and gives -1, so the test goes on instead of
  // reading a missing id.
  std::int64_t add(NewActivity a) {
    auto id = ActivityLog(*db).record(a);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(-1);
  }
  // An error comes back as text, so a failed listing shows its reason in the comparison with the
  // expected JSON.
  std::string listed(std::uint32_t limit) {
    auto list = ActivityLog(*db).list(limit);
    if (!list) return "error: " + list.error().text();
    return core::activity::to_json(*list);
  }

  // `file` is built from `dir`, so it has to follow it; `db` stands last and is therefore closed
  // before the directory object goes.
  tovelo_testing::TempDir dir;
  std::filesystem::path file = dir / "tovelo.sqlite";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'000);
  std::optional<core::db::Db> db;
};

TEST_F(ActivityTest, RowsAndTheirJsonInKeyOrderWithNulls) {
  const auto first = add({"p1", ActivityKind::Action, "network.flush_dns", "Flush DNS", "ok",
                          Value::parse(R"({"z":1,"a":{"y":null,"b":[1,"two"]}})"), 7});
  clock->set(2'000);
  const auto second = add({std::nullopt, ActivityKind::Check, std::nullopt, "Look", "timeout", std::nullopt, std::nullopt});
  EXPECT_EQ(second, first + 1);

  // Newest first, with absent fields written as null rather than left out. The ids 1 and 2 hold
  // because the database is fresh.
  EXPECT_EQ(listed(10),
            R"([{"id":2,"at":2000,"problem_id":null,"kind":"check","function":null,"title":"Look","status":"timeout",)"
            R"("detail":null,"undo_id":null},)"
            R"({"id":1,"at":1000,"problem_id":"p1","kind":"action","function":"network.flush_dns","title":"Flush DNS",)"
            R"("status":"ok","detail":{"a":{"b":[1,"two"],"y":null},"z":1},"undo_id":7}])");
  // The column already holds the sorted keys, so the order is settled when the row is written, not
  // when it is listed.
  EXPECT_EQ(Raw(file).one("SELECT detail FROM activity WHERE id = 1"), R"({"a":{"b":[1,"two"],"y":null},"z":1})");
}

TEST_F(ActivityTest, OrderAndLimits) {
  clock->set(5'000);
  add({std::nullopt, ActivityKind::Check, "a", "A", "ok", std::nullopt, std::nullopt});
  add({std::nullopt, ActivityKind::Check, "b", "B", "ok", std::nullopt, std::nullopt});  // same time, higher id
  clock->set(4'000);
  add({std::nullopt, ActivityKind::Check, "c", "C", "ok", std::nullopt, std::nullopt});  // older time, highest id
  clock->set(-5);  // a clock before 1970 stamps 0
  add({std::nullopt, ActivityKind::Undo, "d", "Undid: d", "ok", std::nullopt, std::nullopt});

  auto all = ActivityLog(*db).list(100);
  ASSERT_TRUE(all);
  std::string order;
  for (const auto& e : *all) order += *e.function + std::to_string(e.at) + " ";
  // Time ranks before id: c has a higher id than a and b but the older stamp 4000. Between a and
  // b, both at 5000, the higher id comes first.
  EXPECT_EQ(order, "b5000 a5000 c4000 d0 ");
  EXPECT_EQ(ActivityLog(*db).list(2)->size(), 2u);
  EXPECT_EQ(ActivityLog(*db).list(0)->size(), 0u);
  EXPECT_EQ(ActivityLog(*db).list(UINT32_MAX)->size(), 4u);
}

TEST_F(ActivityTest, StoredKindsAndBadDetails) {
  Raw raw(file);
  // Only the exact lower-case words are known kinds; `Check` and the empty text read as note, like
  // `note` itself.
  raw.exec(
      "INSERT INTO activity (at, kind, title, status) VALUES (1, 'check', 't', 'ok'), (2, 'action', 't', 'ok'),"
      " (3, 'undo', 't', 'ok'), (4, 'note', 't', 'ok'), (5, 'Check', 't', 'ok'), (6, '', 't', 'ok')");
  auto list = ActivityLog(*db).list(10);
  ASSERT_TRUE(list);
  std::string kinds;
  for (const auto& e : *list) kinds += std::string(core::activity::word(e.kind)) + " ";
  EXPECT_EQ(kinds, "note note note undo action check ");

  // One unreadable detail fails the whole listing.
  raw.exec("INSERT INTO activity (at, kind, title, status, detail) VALUES (7, 'check', 't', 'ok', '{\"a\":')");
  auto bad = ActivityLog(*db).list(10);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_json());
  EXPECT_TRUE(bad.error().text().starts_with("bad JSON in the database: ")) << bad.error().text();

  // So does a column of the wrong type.
  raw.exec("DELETE FROM activity WHERE at = 7; INSERT INTO activity (at, kind, title, status) VALUES ('soon', 'check', 't', 'ok')");
  // The unreadable detail had to go first, or its JSON error could hide the one caused by the text
  // `soon` in a number column.
  auto wrong = ActivityLog(*db).list(10);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is_sqlite());
}

TEST_F(ActivityTest, MarkUndone) {
  const auto id = add({"p", ActivityKind::Action, "f", "F", "ok", Value::parse(R"({"k":1})"), 3});
  auto changed = ActivityLog(*db).mark_undone(id);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  auto list = ActivityLog(*db).list(1);
  ASSERT_TRUE(list);
  // Besides the status, the row loses its undo id 3, while the detail stays.
  EXPECT_EQ(core::activity::to_json(*list),
            R"([{"id":1,"at":1000,"problem_id":"p","kind":"action","function":"f","title":"F","status":"undone",)"
            R"("detail":{"k":1},"undo_id":null}])");
  // An unknown id is no error; it changes 0 rows.
  EXPECT_EQ(ActivityLog(*db).mark_undone(999), 0);
}

// Odd `i` gets undo id 41, so 600 of the 1200 old rows match. The 1000 newer rows carry no undo
// id, so a search of only the newest thousand would find nothing.
TEST_F(ActivityTest, MarkUndoneByUndoIdReachesRowsPastTheNewestThousand) {
  Raw raw(file);
  raw.exec("BEGIN");
  for (int i = 0; i < 1200; ++i) {
    raw.exec("INSERT INTO activity (at, kind, title, status, undo_id) VALUES (" + std::to_string(i) +
             ", 'action', 't', 'ok', " + (i % 2 ? "41" : "42") + ")");
  }
  for (int i = 0; i < 1000; ++i) {
    raw.exec("INSERT INTO activity (at, kind, title, status) VALUES (" + std::to_string(10'000 + i) + ", 'check', 't', 'ok')");
  }
  // The log uses its own connection, which sees these rows only after the commit.
  raw.exec("COMMIT");
  auto changed = ActivityLog(*db).mark_undone_by_undo_id(41);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 600);
  EXPECT_EQ(raw.query("SELECT status, undo_id, count(*) FROM activity GROUP BY status, undo_id ORDER BY status, undo_id"),
            "ok|NULL|1000\nok|42|600\nundone|NULL|600\n");
}

}  // namespace
