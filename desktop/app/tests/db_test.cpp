/*
 * Checks how the app's SQLite file is opened, migrated, read, written and cleared. The tests look
 * at it from two sides: the wrapper under test, and a separate raw connection that prepares files
 * beforehand and reads the outcome afterwards. The opening tests leave a file at a chosen schema
 * version, call Db::open, and then compare the stored version number and schema text; a step that
 * fails must leave the file as it was before that step. The later tests go through Db::with for
 * statements and transactions. Tests that touch the disk make their own TempDir, so no file
 * carries over from one to the next.
 */
#include "app/core/db/db.hpp"

#include <gtest/gtest.h>

#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

using core::db::Db;
using core::db::DbError;
using storage_test::Raw;
using tovelo_testing::TempDir;

// sqlite_master after all four steps, as SQLite keeps it (ALTER TABLE appends the added columns
// to the stored CREATE TABLE text).
constexpr std::string_view golden_schema = R"(index activity_at_idx activity
CREATE INDEX activity_at_idx ON activity(at DESC)

index conversations_updated_idx conversations
CREATE INDEX conversations_updated_idx ON conversations(updated_at DESC)

index sqlite_autoindex_aliases_1 aliases
NULL

index sqlite_autoindex_aliases_2 aliases
NULL

index sqlite_autoindex_conversations_1 conversations
NULL

index sqlite_autoindex_settings_1 settings
NULL

table activity activity
CREATE TABLE activity (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  problem_id TEXT,
  kind TEXT NOT NULL,
  function TEXT,
  title TEXT NOT NULL,
  status TEXT NOT NULL,
  detail TEXT,
  undo_id INTEGER
)

table aliases aliases
CREATE TABLE aliases (
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  alias TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL, shown TEXT, in_text INTEGER,
  PRIMARY KEY (kind, value)
)

table conversations conversations
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  started_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  status TEXT NOT NULL,
  problems INTEGER NOT NULL,
  last_problem_id TEXT,
  entries TEXT NOT NULL
)

table settings settings
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL
)

table undo undo
CREATE TABLE undo (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  problem_id TEXT,
  function TEXT NOT NULL,
  strategy TEXT NOT NULL,
  data TEXT NOT NULL,
  undone_at INTEGER,
  expires_at INTEGER
)

)";

// Writes each row as "type name tbl_name", a line break, the SQL and a blank line, which is the
// layout of golden_schema. The ORDER BY makes the result independent of the order in which the
// steps created things, and it puts indexes before tables.
std::string schema_of(const std::filesystem::path& file) {
  Raw raw(file);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw.handle(), "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", -1, &st,
                     nullptr);
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The sql column is NULL for the indexes SQLite makes itself for UNIQUE and PRIMARY KEY. A
    // std::string must not be built from a null pointer, so those come out as the word NULL.
    auto col = [&](int i) {
      const auto* t = sqlite3_column_text(st, i);
      return std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
    };
    out += col(0) + " " + col(1) + " " + col(2) + "\n" + col(3) + "\n\n";
  }
  // Finalized while raw is still alive, because a statement belongs to its connection.
  sqlite3_finalize(st);
  return out;
}

// Reads through a connection of its own, so it sees what is stored in the file and not what an
// open Db believes. The answer is text, hence comparisons with "4" or "-1".
std::string version_of(const std::filesystem::path& file) { return Raw(file).one("PRAGMA user_version"); }

// A file that an older build left at `version`.
void make_file_at(const std::filesystem::path& file, std::uint32_t version) {
  Raw raw(file);
  // Uses the real migration list, so the prepared file can't drift from it. Step n sits at index n
  // - 1: for version 2 the loop runs entries 0 and 1.
  for (std::uint32_t n = 1; n <= version; ++n) raw.exec(core::db::migration_steps()[n - 1]);
  raw.exec("PRAGMA user_version = " + std::to_string(version));
}

TEST(DbTest, NewFileInMissingFoldersReachesVersion4WithGoldenSchema) {
  TempDir dir;
  // None of a, b and c exists yet, so the open has to create all three before SQLite can create
  // the file.
  const auto file = dir / "a/b/c/tovelo.sqlite";
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(version_of(file), "4");
  EXPECT_EQ(schema_of(file), golden_schema);

  // The connection's own settings: write-ahead log, foreign keys on.
  auto modes = db->with([](core::db::Connection& c) {
    // Asked through the wrapper's own connection: foreign_keys is a setting of each connection, so
    // a Raw would only report its own.
    auto j = c.prepare("PRAGMA journal_mode");
    auto f = c.prepare("PRAGMA foreign_keys");
    (void)j->step();
    (void)f->step();
    // Both values are copied into a new string here, before the statements that hold them are
    // destroyed at the end of the lambda.
    return *j->text(0) + "," + std::to_string(*f->int64(0));
  });
  EXPECT_EQ(modes, "wal,1");
}

TEST(DbTest, OpeningAgainChangesNothing) {
  TempDir dir;
  const auto file = dir / "tovelo.sqlite";
  // The opened Db is a temporary that is gone after this statement, so the next open starts afresh
  // on a file already at version 4. Running step 3 again would fail on a duplicate column.
  ASSERT_TRUE(Db::open(file));
  ASSERT_TRUE(Db::open(file));
  EXPECT_EQ(version_of(file), "4");
  EXPECT_EQ(schema_of(file), golden_schema);
}

TEST(DbTest, Version2FileRunsOnlySteps3And4AndKeepsItsRows) {
  TempDir dir;
  const auto file = dir / "tovelo.sqlite";
  make_file_at(file, 2);
  // The shown column already exists at version 2, while in_text does not, so the row can't name it
  // yet.
  Raw(file).exec("INSERT INTO aliases (kind, value, alias, created_at, shown) VALUES ('wifi', 'Home', 'WIFI_1', 5, 'H')");

  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(version_of(file), "4");
  EXPECT_EQ(schema_of(file), golden_schema);
  // Step 3 adds in_text without a default, so the old row reads NULL there and its other five
  // values are untouched.
  EXPECT_EQ(Raw(file).one("SELECT kind, value, alias, created_at, shown, in_text FROM aliases"), "wifi|Home|WIFI_1|5|H|NULL");
}

TEST(DbTest, NewerVersionIsOpenedUnchanged) {
  TempDir dir;
  const auto file = dir / "tovelo.sqlite";
  Raw(file).exec("CREATE TABLE future (x); PRAGMA user_version = 9");
  auto db = Db::open(file);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(version_of(file), "9");
  // Had a step run on this file, its tables and indexes would be listed beside future.
  EXPECT_EQ(Raw(file).one("SELECT group_concat(name) FROM sqlite_master"), "future");
}

TEST(DbTest, NegativeVersionFailsTheOpen) {
  TempDir dir;
  const auto file = dir / "tovelo.sqlite";
  // SQLite stores user_version as a signed 32-bit number. Converted to unsigned, -1 would be
  // 4294967295 and would pass for a newer file like the 9 above, so it has to be refused before
  // that.
  Raw(file).exec("PRAGMA user_version = -1");
  auto db = Db::open(file);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().is_sqlite());
  EXPECT_TRUE(db.error().text().starts_with("database error: ")) << db.error().text();
  EXPECT_EQ(version_of(file), "-1");
}

TEST(DbTest, FailingStepRollsBackAndKeepsEarlierVersion) {
  TempDir dir;
  // Step 3 adds a column that is already there.
  {
    const auto file = dir / "dup.sqlite";
    make_file_at(file, 2);
    Raw(file).exec("ALTER TABLE aliases ADD COLUMN in_text INTEGER");
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "database error: duplicate column name: in_text");
    EXPECT_EQ(db.error().cause(), "duplicate column name: in_text");
    EXPECT_EQ(version_of(file), "2");
    // Step 4 creates conversations, so a count of 0 shows that the open stopped at step 3 instead
    // of going on.
    EXPECT_EQ(Raw(file).one("SELECT count(*) FROM sqlite_master WHERE name = 'conversations'"), "0");
  }
  // Step 4 fails on its second statement: the table its first statement made is gone too.
  {
    const auto file = dir / "idx.sqlite";
    make_file_at(file, 3);
    // Index names are unique across the whole database, so this one on settings blocks the index
    // of step 4 although it belongs to another table.
    Raw(file).exec("CREATE INDEX conversations_updated_idx ON settings(updated_at)");
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "database error: index conversations_updated_idx already exists");
    EXPECT_EQ(version_of(file), "3");
    EXPECT_EQ(Raw(file).one("SELECT count(*) FROM sqlite_master WHERE name = 'conversations'"), "0");
  }
}

TEST(DbTest, FolderAndPathFailures) {
  TempDir dir;
  // A plain file stands where a folder is needed, so the failure comes from creating the folder,
  // before SQLite is involved.
  tovelo_testing::write_file(dir / "plain", "x");
  auto db = Db::open(dir / "plain" / "tovelo.sqlite");
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().is_folder());
  EXPECT_TRUE(db.error().text().starts_with("database file folder could not be created: ")) << db.error().text();
  // Requires some reason after the prefix without fixing its wording, which the system supplies.
  EXPECT_GT(db.error().text().size(), std::string_view("database file folder could not be created: ").size());

  // The length 8 keeps the zero byte and the four letters after it. Without it the string would
  // end at "bad", an ordinary file name.
  auto nul = Db::open(dir / std::string("bad\0name", 8));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(nul.error().is_sqlite());

  // A folder where the file should be.
  std::filesystem::create_directory(dir / "folder.sqlite");
  auto dir_db = Db::open(dir / "folder.sqlite");
  ASSERT_FALSE(dir_db);
  EXPECT_TRUE(dir_db.error().is_sqlite());
}

TEST(DbTest, ErrorTextsAndCauses) {
  struct Case {
    DbError error;
    std::string text;
    std::optional<std::string> cause;
  };
  // text() puts a prefix for the kind of error before the detail, while cause() gives the detail
  // alone. A full alias map has no underlying error, so its cause is empty.
  const Case cases[] = {
      {DbError::sqlite(1, "no such table: x"), "database error: no such table: x", "no such table: x"},
      {DbError::json("expected value at line 1 column 1"), "bad JSON in the database: expected value at line 1 column 1",
       "expected value at line 1 column 1"},
      {DbError::folder(std::make_error_code(std::errc::permission_denied)),
       "database file folder could not be created: Permission denied", "Permission denied"},
      {DbError::alias_map_full("WIFI with 6 digits"), "the alias map is full: WIFI with 6 digits", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.cause(), c.cause);
  }
}

TEST(DbTest, StatementsBindAndReadTypedColumns) {
  TempDir dir;
  auto db = Db::open(dir / "t.sqlite");
  ASSERT_TRUE(db);
  // An ASSERT inside the lambda leaves only the lambda, and the test goes on after it. It also
  // needs the lambda to return void.
  db->with([](core::db::Connection& c) {
    // The columns have no declared type, so SQLite keeps each value in the type it was bound with.
    ASSERT_TRUE(c.batch("CREATE TABLE t (a, b, c); CREATE TABLE u (x)"));
    auto ins = c.prepare("INSERT INTO t (a, b, c) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(ins);
    // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold: it fits int64 but must
    // fail in u32 below. The empty optional is bound as NULL.
    ASSERT_TRUE(ins->bind_all(std::int64_t{4294967296}, std::string_view(""), std::optional<std::string>()));
    ASSERT_TRUE(ins->run());
    EXPECT_EQ(c.changes(), 1);

    auto sel = c.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(sel);
    ASSERT_EQ(sel->step(), true);
    EXPECT_EQ(sel->int64(0), 4294967296);
    EXPECT_EQ(sel->text(1), "");  // an empty text stays text, not NULL
    EXPECT_EQ(sel->opt_text(2), std::nullopt);
    EXPECT_EQ(sel->opt_int64(2), std::nullopt);

    auto too_big = sel->u32(0);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().text(), "database error: column 0 (a) value 4294967296 is out of range for an unsigned 32-bit number");
    // SQLite itself would convert the integer to text; the wrapper reports the mismatch instead.
    auto not_text = sel->text(0);
    ASSERT_FALSE(not_text);
    EXPECT_EQ(not_text.error().text(), "database error: column 0 (a) holds an integer, not text");
    // Column 2 is NULL, which the plain readers refuse. Only the opt_ readers turn it into an
    // empty optional.
    EXPECT_FALSE(sel->int64(2));
    EXPECT_FALSE(sel->text(2));
    EXPECT_EQ(sel->step(), false);

    // One statement at a time through prepare; batches take several.
    EXPECT_FALSE(c.prepare("SELECT 1; SELECT 2"));
    EXPECT_TRUE(c.prepare("SELECT 1;  \n"));
    auto bad = c.batch("INSERT INTO u VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO u VALUES (3)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "database error: no such table: nowhere");
  });
  // A bound text is data, never SQL.
  db->with([](core::db::Connection& c) {
    auto ins = c.prepare("INSERT INTO u (x) VALUES (?1)");
    ASSERT_TRUE(ins->bind_all(std::string_view("1); DROP TABLE t; --")));
    ASSERT_TRUE(ins->run());
    // Had the bound text run as SQL, t would be gone and this query would fail.
    auto n = c.prepare("SELECT count(*) FROM t");
    ASSERT_EQ(n->step(), true);
    EXPECT_EQ(n->int64(0), 1);
  });
}

TEST(DbTest, TransactionRollsBackOnFailureAndAfterAThrow) {
  TempDir dir;
  auto db = Db::open(dir / "t.sqlite");
  ASSERT_TRUE(db);
  db->with([](core::db::Connection& c) { ASSERT_TRUE(c.batch("CREATE TABLE t (a NOT NULL)")); });
  auto failed = db->with([](core::db::Connection& c) {
    // The first insert succeeds and the second breaks NOT NULL, so there is a row to take back
    // when the batch fails.
    return c.transaction([&]() -> core::db::Result<void> { return c.batch("INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL)"); });
  });
  ASSERT_FALSE(failed);
  // This is the extended code, 1299; the plain SQLITE_CONSTRAINT is 19 and would not match.
  EXPECT_EQ(failed.error().sqlite_code(), SQLITE_CONSTRAINT_NOTNULL);

  // A thread that throws while holding the lock leaves the database usable and unchanged.
  EXPECT_THROW(db->with([](core::db::Connection& c) {
    return c.transaction([&]() -> core::db::Result<void> {
      (void)c.batch("INSERT INTO t VALUES (2)");
      throw std::runtime_error("boom");
    });
  }),
               std::runtime_error);
  auto count = db->with([](core::db::Connection& c) {
    // The rollback must have happened as the exception passed through. Otherwise the connection
    // would still be inside the transaction and count its own uncommitted row.
    EXPECT_FALSE(c.in_transaction());
    auto st = c.prepare("SELECT count(*) FROM t");
    (void)st->step();
    return *st->int64(0);
  });
  EXPECT_EQ(count, 0);
}

TEST(DbTest, ClearLocalDataIsAllOrNothingAndKeepsSettings) {
  TempDir dir;
  const auto file = dir / "tovelo.sqlite";
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  Raw raw(file);
  const auto fill = [&] {
    raw.exec(
        "INSERT INTO settings VALUES ('permission.network', '\"never\"', 1);"
        "INSERT INTO activity (at, kind, title, status) VALUES (1, 'check', 'T', 'ok');"
        "INSERT INTO undo (at, function, strategy, data) VALUES (1, 'f', 'inverse', '{}');"
        "INSERT INTO aliases (kind, value, alias, created_at) VALUES ('wifi', 'Home', 'WIFI_1', 1);"
        "INSERT INTO conversations VALUES ('c1', NULL, 1, 1, 'ended', 0, NULL, '[]');");
  };
  // One digit per table, in the order settings, activity, undo, aliases, conversations. As fill
  // adds one row to each, "1,1,1,1,1" means nothing was deleted.
  const auto counts = [&] {
    return raw.one(
        "SELECT (SELECT count(*) FROM settings) || ',' || (SELECT count(*) FROM activity) || ',' || "
        "(SELECT count(*) FROM undo) || ',' || (SELECT count(*) FROM aliases) || ',' || "
        "(SELECT count(*) FROM conversations)");
  };
  fill();
  // The last delete fails: nothing is cleared.
  raw.exec("CREATE TRIGGER keep BEFORE DELETE ON conversations BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger fires per deleted row, so it needs the conversation that fill has inserted. ABORT
  // undoes only the failing DELETE; the earlier deletes come back only if the whole transaction is
  // rolled back.
  auto r = core::db::clear_local_data(*db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "database error: kept");
  EXPECT_EQ(counts(), "1,1,1,1,1");

  raw.exec("DROP TRIGGER keep");
  ASSERT_TRUE(core::db::clear_local_data(*db));
  EXPECT_EQ(counts(), "1,0,0,0,0");
}

}  // namespace
