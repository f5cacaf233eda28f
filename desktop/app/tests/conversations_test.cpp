/*
 * Exercises saving, loading, listing and deleting conversations over a real SQLite file in a
 * temporary folder. The store object is built anew for nearly every call, so what one step saves
 * the next has to read from the database. A second, raw connection to the same file shows the
 * stored columns and plants values that the store itself would not write. The tests then pin down
 * which bad values are tolerated, which make a call fail, and that a failed load changes nothing.
 */
#include "app/core/conversations/conversations.hpp"

#include <gtest/gtest.h>

#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

using core::conversations::ProblemState;
using core::session::Entry;
using storage_test::FakeClock;
using storage_test::Raw;
using Store = core::conversations::Conversations;
using Record = core::conversations::ConversationRecord;

Entry user(std::string id, std::string text) { return Entry(Entry::User{std::move(id), std::move(text), {}}); }
Entry assistant(std::string id, std::string text) { return Entry(Entry::Assistant{std::move(id), std::move(text), true}); }

class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::db::Db::open(file, clock);
    ASSERT_TRUE(opened) << opened.error().text();
    db.emplace(std::move(*opened));
  }
  Record record(std::string id, std::int64_t updated_at) {
    return Record{std::move(id), "Wi-Fi drops", 100, updated_at, ProblemState::fixing, 2, "pb-2",
                  {user("u1", "my wifi \"drops\""), assistant("a1", "Let me look.")}};
  }
  // A failed list becomes text too, so a comparison with the expected JSON fails and shows the
  // database error.
  std::string summaries(std::uint32_t limit) {
    auto list = Store(*db).list(limit);
    if (!list) return "error: " + list.error().text();
    return core::conversations::to_json(*list);
  }

  tovelo_testing::TempDir dir;
  std::filesystem::path file = dir / "tovelo.sqlite";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'000);
  std::optional<core::db::Db> db;
};

TEST_F(ConversationsTest, SaveLoadAndTheStoredForm) {
  const Record r = record("c1", 200);
  ASSERT_TRUE(Store(*db).save(r));
  const std::string entries = core::session::entries_to_json(r.entries);
  EXPECT_TRUE(entries.starts_with(R"([{"kind":"user",)")) << entries;
  // The raw row ties down the column order and the stored words, such as "fixing" for the state,
  // which existing databases depend on.
  EXPECT_EQ(Raw(file).one("SELECT * FROM conversations"), "c1|Wi-Fi drops|100|200|fixing|2|pb-2|" + entries);
  auto back = Store(*db).load("c1");
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, r);

  // No entries: "[]" and an empty list back; no title and no problem id: NULLs.
  const Record empty{"c2", std::nullopt, 5, 6, ProblemState::ended, 0, std::nullopt, {}};
  ASSERT_TRUE(Store(*db).save(empty));
  EXPECT_EQ(Raw(file).one("SELECT title, last_problem_id, entries FROM conversations WHERE id = 'c2'"), "NULL|NULL|[]");
  EXPECT_EQ(Store(*db).load("c2").value(), empty);

  // A missing id is a successful load with an empty value, so callers must test both layers.
  auto missing = Store(*db).load("nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(ConversationsTest, SavingAgainKeepsTheFirstStart) {
  ASSERT_TRUE(Store(*db).save(record("c1", 200)));
  Record later{"c1", "Printer", 999, 300, ProblemState::fixed, 3, "pb-3", {assistant("a2", "Fixed.")}};
  ASSERT_TRUE(Store(*db).save(later));
  // The second save asked for 999, but the start of the first save, 100, stays. The other fields
  // come from the later record.
  later.started_at = 100;
  EXPECT_EQ(Store(*db).load("c1").value(), later);
  EXPECT_EQ(Raw(file).one("SELECT count(*) FROM conversations"), "1");
}

TEST_F(ConversationsTest, ListOrderLimitAndJson) {
  ASSERT_TRUE(Store(*db).save(record("old", 200)));
  // 4294967295 is the largest 32-bit unsigned count and has to come through unchanged. The row is
  // saved last and also has the later updated_at, 400 against 200, so it leads the list.
  ASSERT_TRUE(Store(*db).save(Record{"new", std::nullopt, 150, 400, ProblemState::waiting_for_user, 4294967295u, std::nullopt, {}}));
  EXPECT_EQ(summaries(10),
            R"([{"id":"new","title":null,"started_at":150,"updated_at":400,"status":"waiting_for_user","problems":4294967295},)"
            R"({"id":"old","title":"Wi-Fi drops","started_at":100,"updated_at":200,"status":"fixing","problems":2}])");
  // Twelve characters reach just past the first id, enough to see that a limit of 1 keeps the
  // newest row.
  EXPECT_EQ(summaries(1).substr(0, 12), R"([{"id":"new")");
  EXPECT_EQ(summaries(0), "[]");
}

TEST_F(ConversationsTest, UnknownStatesReadAsEnded) {
  ASSERT_TRUE(Store(*db).save(record("c1", 200)));
  Raw raw(file);
  // The stored word must match exactly: another case, a trailing space, an empty text and an
  // unlisted word are read as ended instead of failing.
  for (std::string_view stored : {"Fixed", "fixed ", "", "solved"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "UPDATE conversations SET status = ?1", -1, &st, nullptr);
    // The length is passed because a string_view need not end in a zero byte.
    sqlite3_bind_text(st, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    EXPECT_EQ(Store(*db).list(1).value().at(0).status, ProblemState::ended) << stored;
    EXPECT_EQ(Store(*db).load("c1").value()->status, ProblemState::ended) << stored;
  }
  // A known word is read as itself again, so the fallback above depends on the value and not on
  // the row having been edited.
  raw.exec("UPDATE conversations SET status = 'not_fixed'");
  EXPECT_EQ(Store(*db).load("c1").value()->status, ProblemState::not_fixed);
}

TEST_F(ConversationsTest, UnreadableRowsFailAndStayAsTheyAre) {
  ASSERT_TRUE(Store(*db).save(record("c1", 200)));
  Raw raw(file);
  struct Case {
    std::string_view entries;
    std::string_view why;
  };
  const Case cases[] = {
      {R"({"kind":"user","id":"u","text":"x"})", "not an array"},
      {R"([{"kind":"user","id":"u","text":"x"}] x)", "trailing characters"},
      {R"([{"kind":"user","id":"u","text":"x"},{"kind":"robot","id":"r","text":"y"}])", "an unknown kind"},
      {R"([{"id":"u","text":"x"}])", "no kind"},
      {R"([{"kind":"user","id":"u"}])", "a missing field"},
      {"[", "cut short"},
  };
  // There is one row, so the UPDATE needs no WHERE, and each round replaces the text of the round
  // before.
  for (const auto& c : cases) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "UPDATE conversations SET entries = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, c.entries.data(), static_cast<int>(c.entries.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    auto r = Store(*db).load("c1");
    ASSERT_FALSE(r) << c.why;
    EXPECT_TRUE(r.error().is_json()) << c.why;
    EXPECT_TRUE(r.error().text().starts_with("bad JSON in the database: ")) << r.error().text();
    // The failed load must leave the stored text byte for byte, neither repaired nor removed.
    EXPECT_EQ(raw.one("SELECT entries FROM conversations"), c.entries);
  }
  // White space around the array is fine.
  raw.exec(R"(UPDATE conversations SET entries = ' [ {"kind":"user","id":"u","text":"s"} ]  ')");
  EXPECT_EQ(Store(*db).load("c1").value()->entries, std::vector<Entry>{user("u", "s")});

  // A count past 32 bits fails the list and the load.
  raw.exec("UPDATE conversations SET problems = 4294967296");
  // 4294967296 is one above the 32-bit maximum. It is reported as a database error, not as bad
  // JSON, because the entries column is still readable.
  EXPECT_TRUE(Store(*db).list(10).error().is_sqlite());
  EXPECT_TRUE(Store(*db).load("c1").error().is_sqlite());
}

TEST_F(ConversationsTest, DeleteAndForget) {
  const std::int64_t now = 100 * 86'400'000LL;
  const std::int64_t cutoff = now - core::conversations::keep_ms;
  // Three rows around the limit: one millisecond before it, exactly on it, and well after. The
  // comparison is strict, so just the first is forgotten.
  ASSERT_TRUE(Store(*db).save(record("older", cutoff - 1)));
  ASSERT_TRUE(Store(*db).save(record("exact", cutoff)));
  ASSERT_TRUE(Store(*db).save(record("fresh", now)));
  EXPECT_EQ(Store(*db).forget_before(cutoff), 1);
  EXPECT_EQ(Store(*db).forget_before(cutoff), 0);
  EXPECT_EQ(Raw(file).one("SELECT group_concat(id) FROM (SELECT id FROM conversations ORDER BY id)"), "exact,fresh");

  EXPECT_EQ(Store(*db).delete_("exact"), true);
  // The result tells whether a row was there, so a repeated delete is false and not an error.
  EXPECT_EQ(Store(*db).delete_("exact"), false);
  EXPECT_EQ(Store(*db).load("exact").value(), std::nullopt);
}


}  // namespace
