/*
 * Checks that settings are kept as JSON text, one row per key with the time of the change, and how
 * that text is read back. The settings functions work through Db with a clock the test moves,
 * while a raw SQLite handle on the same file plants values they would not write and reads the
 * exact text they did write. A damaged permission is passed on as an error, but watch_on and
 * server_url hide the damage behind a default. The last tests need no database and cover how words
 * are parsed and what the errors say.
 */
#include "app/core/settings/settings.hpp"

#include <gtest/gtest.h>

#include "app/tests/storage_support.hpp"
#include "testing/support.hpp"

namespace {

using core::settings::PermissionGroup;
using core::settings::PermissionMode;
using core::settings::Settings;
using storage_test::FakeClock;
using storage_test::Raw;
namespace settings = core::settings;

// raw is built with the fixture, before SetUp opens db on the same file. The settings table comes
// with that opening, so store() is for the test body. clock is shared with db, so moving it
// changes the time of later writes.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::db::Db::open(file, clock);
    ASSERT_TRUE(opened) << opened.error().text();
    db.emplace(std::move(*opened));
  }
  // Writes a row past the settings functions, with any text as its value and 0 as its time. It
  // replaces an existing row, so a test can store one bad value after another under the same key.
  void store(std::string_view key, std::string_view value) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.handle(), "INSERT OR REPLACE INTO settings VALUES (?1, ?2, 0)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }

  tovelo_testing::TempDir dir;
  std::filesystem::path file = dir / "tovelo.sqlite";
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'000);
  std::optional<core::db::Db> db;
  Raw raw{file};
};

TEST_F(SettingsTest, FreshDatabaseAsksForEveryGroupInOrder) {
  auto list = Settings(*db).permissions();
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(settings::permissions_json(*list),
            R"([["printer","ask"],["network","ask"],["power","ask"],["cleanup","ask"],)"
            R"(["apps","ask"],["devices","ask"],["system","ask"],["settings","ask"]])");
}

TEST_F(SettingsTest, SetPermissionWritesOneRowWithItsTime) {
  Settings s(*db);
  ASSERT_TRUE(s.set_permission(PermissionGroup::Network, PermissionMode::Never));
  EXPECT_EQ(s.permission(PermissionGroup::Network), PermissionMode::Never);
  EXPECT_EQ(raw.query("SELECT key, value, updated_at FROM settings"), "permission.network|\"never\"|1000\n");

  clock->set(2'500);
  ASSERT_TRUE(s.set_permission(PermissionGroup::Network, PermissionMode::Auto));
  // The query has no WHERE, so it also shows that the second write changed the row instead of
  // adding one.
  EXPECT_EQ(raw.query("SELECT key, value, updated_at FROM settings"), "permission.network|\"auto\"|2500\n");

  auto list = s.permissions();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[1], std::make_pair(PermissionGroup(PermissionGroup::Network), PermissionMode(PermissionMode::Auto)));
  EXPECT_EQ((*list)[0].second, PermissionMode::Ask);
}

TEST_F(SettingsTest, StoredPermissionValues) {
  struct Case {
    std::string_view stored;
    std::optional<PermissionMode::Value> mode;  // none: a JSON error
  };
  // A mode is a JSON string or, equally, an object with the word as its one key and null as the
  // value: {"ask":null} reads as ask. White space after the value is allowed, other text is not.
  // Bare auto lacks its quotes, and 1 has the wrong type.
  const Case cases[] = {
      {R"("auto")", PermissionMode::Auto},
      {"\"never\" \n\t\r", PermissionMode::Never},
      {R"({"ask":null})", PermissionMode::Ask},
      {"auto", std::nullopt},
      {R"("Auto")", std::nullopt},
      {R"("sometimes")", std::nullopt},
      {R"("ask"x)", std::nullopt},
      {R"({"ask":1})", std::nullopt},
      {R"({"ask":null,"auto":null})", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
  };
  Settings s(*db);
  for (const auto& c : cases) {
    store("permission.power", c.stored);
    auto m = s.permission(PermissionGroup::Power);
    if (c.mode) {
      ASSERT_TRUE(m) << c.stored << ": " << m.error().text();
      EXPECT_EQ(*m, *c.mode) << c.stored;
    } else {
      ASSERT_FALSE(m) << c.stored;
      // Well-formed JSON that names no mode, such as "sometimes", counts as a JSON error just like
      // broken text.
      EXPECT_TRUE(m.error().is_json()) << c.stored;
      EXPECT_TRUE(m.error().text().starts_with("bad JSON in the database: ")) << m.error().text();
      // One bad group fails the whole listing with the same error.
      auto list = s.permissions();
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), m.error().text());
    }
  }
}

TEST_F(SettingsTest, FlagsTextsAndValues) {
  // watch_on: only a stored false turns the watch off.
  EXPECT_TRUE(settings::watch_on(*db));
  store("watch_on", "false");
  EXPECT_FALSE(settings::watch_on(*db));
  // watch_on swallows the error and stays true, while get_flag passes it on. In truex the word
  // true fills columns 1 to 4, so the trailing x is reported at column 5.
  store("watch_on", "truex");
  EXPECT_TRUE(settings::watch_on(*db));
  auto bad = settings::get_flag(*db, "watch_on");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_json());
  EXPECT_EQ(bad.error().text(), "bad JSON in the database: trailing characters at line 1 column 5");
  store("watch_on", "false \n");
  EXPECT_FALSE(settings::watch_on(*db));

  // A missing row reads as false here, the opposite of watch_on.
  EXPECT_FALSE(settings::show_next_start(*db));
  ASSERT_TRUE(settings::set_flag(*db, "open_at_login.show_next_start", true));
  EXPECT_EQ(raw.one("SELECT value FROM settings WHERE key = 'open_at_login.show_next_start'"), "true");
  EXPECT_TRUE(settings::show_next_start(*db));

  EXPECT_EQ(settings::server_url(*db), std::nullopt);
  store("server_url", "https://example.test");  // not a JSON string
  EXPECT_EQ(settings::server_url(*db), std::nullopt);
  ASSERT_TRUE(settings::set_text(*db, "server_url", "https://a.test/\"x\""));
  EXPECT_EQ(raw.one("SELECT value FROM settings WHERE key = 'server_url'"), R"("https://a.test/\"x\"")");
  EXPECT_EQ(settings::server_url(*db), "https://a.test/\"x\"");

  // A missing key is a success that holds no text; an error would make the outer result false.
  auto language = settings::get_text(*db, "language");
  ASSERT_TRUE(language);
  EXPECT_EQ(*language, std::nullopt);

  const auto value = tovelo_common::json::Value::parse(R"({"z": 1, "a": [true, null], "m": {"b": 2, "a": 1}})");
  ASSERT_TRUE(settings::set_value(*db, "last_scan", value));
  // Stored without spaces and with the keys sorted, in the inner object too, whatever order they
  // were given in.
  EXPECT_EQ(raw.one("SELECT value FROM settings WHERE key = 'last_scan'"), R"({"a":[true,null],"m":{"a":1,"b":2},"z":1})");
  EXPECT_EQ(settings::get_value(*db, "last_scan"), value);
}

TEST(SettingsWordsTest, ParseIsExact) {
  for (PermissionGroup g : PermissionGroup::all()) EXPECT_EQ(PermissionGroup::parse(g.word()), g);
  EXPECT_EQ(PermissionGroup::parse("Network"), std::nullopt);
  EXPECT_EQ(PermissionGroup::parse(""), std::nullopt);
  EXPECT_EQ(PermissionGroup::parse(" network"), std::nullopt);
  EXPECT_EQ(PermissionGroup(PermissionGroup::Settings).key(), "permission.settings");
  EXPECT_EQ(PermissionMode::parse("never"), PermissionMode::Never);
  EXPECT_EQ(PermissionMode::parse("NEVER"), std::nullopt);
}

TEST(SettingsWordsTest, DeserializeArguments) {
  using tovelo_common::json::Value;
  EXPECT_EQ(PermissionMode::deserialize(Value("never")), PermissionMode::Never);
  EXPECT_EQ(PermissionMode::deserialize(Value::parse(R"({"auto":null})")), PermissionMode::Auto);
  EXPECT_EQ(PermissionGroup::deserialize(Value("devices")), PermissionGroup::Devices);

  auto mode = PermissionMode::deserialize(Value("sometimes"));
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "unknown variant `sometimes`, expected one of `auto`, `ask`, `never`");
  auto group = PermissionGroup::deserialize(Value("Printer"));
  ASSERT_FALSE(group);
  EXPECT_EQ(group.error(),
            "unknown variant `Printer`, expected one of `printer`, `network`, `power`, `cleanup`, `apps`, `devices`, "
            "`system`, `settings`");
  EXPECT_FALSE(PermissionMode::deserialize(Value(5)));
  EXPECT_FALSE(PermissionMode::deserialize(Value::parse(R"({"auto":1})")));
  EXPECT_FALSE(PermissionMode::deserialize(Value::parse("{}")));
  // From the stored text: judged in its own order, at its own positions.
  auto from_text = [](std::string_view text) {
    auto r = tovelo_common::json::read(text, [](tovelo_common::json::Reader& rd) { return PermissionMode::deserialize(rd); });
    return r ? std::string(r->word()) : r.error().message();
  };
  // The first key already fails, so the second is not judged. Column 2 is where the first key's
  // opening quote stands.
  EXPECT_EQ(from_text(R"({"sometimes":null,"ask":null})"),
            "unknown variant `sometimes`, expected one of `auto`, `ask`, `never` at line 1 column 2");
  // Here the first key is fine and a second one is the fault. {"never":null, takes up 14 columns,
  // so the next key starts at column 15.
  EXPECT_EQ(from_text(R"({"never":null,"ask":null})"),
            "invalid value: a map with several keys, expected a map with a single key at line 1 column 15");
  EXPECT_EQ(from_text(R"({"ask":null})"), "ask");
}

}  // namespace
