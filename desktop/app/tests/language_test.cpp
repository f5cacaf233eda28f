/*
 * Checks how a stored word and the system's language list become one of the app's language codes.
 * A choice is read from a store, counts as "auto" when it is missing or unknown, and is then
 * resolved: an exact code wins, otherwise the first system language the app speaks, otherwise
 * English. An in-memory store supplies read and write errors on demand, and one test uses the real
 * settings table. The current language is state shared by the whole process, so the fixture resets
 * it after each test. The last test changes it from one thread while others read texts.
 */
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/db/db.hpp"
#include "app/core/language/language.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "testing/fake_system_languages.hpp"
#include "testing/support.hpp"

namespace {

using core::language::ChoiceStore;
using tovelo_testing::FixedSystemLanguages;

// The "language" row kept in memory; a stored error makes every read fail with it.
class MemoryChoiceStore final : public ChoiceStore {
 public:
  // Empty stands for a row that was never written, which choice() reports as "auto" and not as an
  // error.
  std::optional<std::string> value;
  std::optional<core::db::DbError> read_error;
  std::optional<core::db::DbError> write_error;
  // Counts successful writes only, so a rejected word can be shown never to have reached the
  // store.
  int writes = 0;

  core::db::Result<std::optional<std::string>> read_choice() override {
    if (read_error) return std::unexpected(*read_error);
    return value;
  }
  core::db::Result<void> write_choice(std::string_view choice) override {
    // Fails before the value or the count changes, so a failed write leaves the store as it was.
    if (write_error) return std::unexpected(*write_error);
    ++writes;
    value = std::string(choice);
    return {};
  }
};

class LanguageTest : public ::testing::Test {
 protected:
  // The remembered language outlives a test, and several tests expect to start with "en".
  void TearDown() override { core::language::remember("en"); }
};

TEST_F(LanguageTest, NowIsEnglishUntilRemembered) {
  EXPECT_EQ(core::language::now(), "en");
  core::language::remember("pt");
  EXPECT_EQ(core::language::now(), "pt");
  // Only our own codes are kept; anything else falls back to English.
  core::language::remember("xx");
  EXPECT_EQ(core::language::now(), "en");
}

TEST_F(LanguageTest, OursMapsTagsToCodes) {
  // The part before the first separator must equal a code as a whole, in any letter case: "EN_gb"
  // gives "en", but "ptb" is not shortened to "pt". A tag that starts with a separator has an
  // empty first part and gives nothing.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
      {"EN_gb", "en"}, {"es-419", "es"}, {"fr", "fr"},   {"de-CH", "de"},    {"pt-BR", "pt"},
      {"It", "it"},    {"zh-Hans-CN", {}}, {"fil", {}},  {"ptb", {}},        {"", {}},
      {"-de", {}},     {"_en", {}},      {"ja-JP", {}},  {"e", {}},          {"de_CH.UTF-8", "de"},
  };
  for (const auto& [tag, want] : cases) {
    EXPECT_EQ(core::language::ours(tag), want) << tag;
  }
}

TEST_F(LanguageTest, ResolveChoiceThenSystemThenEnglish) {
  // With "auto" and {"zh-Hans-CN", "pt-BR"} the first tag is none of ours and the second gives
  // "pt"; if no tag fits, the result is "en". "FR" is not an exact code, so it is treated like
  // "auto" and the Italian system decides.
  struct Case {
    std::string_view choice;
    std::vector<std::string> system;
    std::string_view want;
  };
  const Case cases[] = {
      {"auto", {"de-CH", "en-US"}, "de"},
      {"auto", {"zh-Hans-CN", "pt-BR"}, "pt"},
      {"auto", {"zh-Hans-CN", "ja-JP"}, "en"},
      {"auto", {}, "en"},
      {"fr", {"de-CH", "en-US"}, "fr"},
      {"fr", {}, "fr"},
      {"en", {"de"}, "en"},
      // Anything but an exact code follows the system.
      {"FR", {"it-IT"}, "it"},
      {"klingon", {"es-419"}, "es"},
      {"", {"ja", "fr-CA"}, "fr"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::language::resolve(c.choice, c.system), c.want) << c.choice;
  }
}

TEST_F(LanguageTest, ChoiceReadsTheStoredWord) {
  MemoryChoiceStore store;
  EXPECT_EQ(core::language::choice(store), "auto");
  for (std::string_view word : {"auto", "en", "de", "fr", "es", "it", "pt"}) {
    store.value = std::string(word);
    EXPECT_EQ(core::language::choice(store), word);
  }
  // Stored words are compared exactly, so even "DE" and "de-CH", which would do as system tags,
  // read as "auto".
  for (std::string_view word : {"klingon", "DE", "", "de-CH"}) {
    store.value = std::string(word);
    EXPECT_EQ(core::language::choice(store), "auto") << word;
  }
  // A failed read is passed on as an error and not hidden behind "auto"; current() is the one that
  // falls back.
  store.read_error = core::db::DbError::json("expected a string");
  auto failed = core::language::choice(store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "bad JSON in the database: expected a string");
}

TEST_F(LanguageTest, SetChoiceStoresOnlyOurWords) {
  MemoryChoiceStore store;
  ASSERT_TRUE(core::language::set_choice(store, "auto"));
  EXPECT_EQ(store.value, "auto");
  EXPECT_EQ(core::language::choice(store), "auto");
  ASSERT_TRUE(core::language::set_choice(store, "it"));
  EXPECT_EQ(core::language::choice(store), "it");

  // Near misses are refused rather than corrected: wrong case, a trailing space, a region. The
  // message repeats the word exactly as given.
  for (std::string_view bad : {"IT", "nl", "", "auto ", "en-US"}) {
    auto result = core::language::set_choice(store, bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), "not a language Tovelo speaks: " + std::string(bad));
  }
  // The two writes are "auto" and "it"; the five refused words added none.
  EXPECT_EQ(store.writes, 2);
  EXPECT_EQ(store.value, "it");

  store.write_error = core::db::DbError::sqlite(10, "disk I/O error");
  EXPECT_EQ(core::language::set_choice(store, "de"), std::unexpected(std::string("database error: disk I/O error")));
  // Storing a choice leaves the current language to the caller.
  EXPECT_EQ(core::language::now(), "en");
}

TEST_F(LanguageTest, CurrentResolvesStoredChoiceAgainstTheSystem) {
  MemoryChoiceStore store;
  FixedSystemLanguages swiss{"de-CH", "en-US"};
  FixedSystemLanguages none{};
  EXPECT_EQ(core::language::current(store, swiss), "de");
  EXPECT_EQ(core::language::current(store, none), "en");
  store.value = "es";
  EXPECT_EQ(core::language::current(store, swiss), "es");
  // An unreadable choice counts as "auto".
  store.read_error = core::db::DbError::sqlite(5, "database is locked");
  // The store still holds "es", but the read fails before that is seen, so the system's "de-CH"
  // decides.
  EXPECT_EQ(core::language::current(store, swiss), "de");
}

TEST_F(LanguageTest, ChoiceInTheSettingsTable) {
  tovelo_testing::TempDir dir;
  auto opened = core::db::Db::open(dir / "tovelo.sqlite");
  ASSERT_TRUE(opened) << opened.error().text();
  const core::db::Db& db = *opened;

  EXPECT_EQ(core::language::choice(db), "auto");
  ASSERT_TRUE(core::language::set_choice(db, "auto"));
  // The row holds JSON, so the quotes are part of the stored text.
  EXPECT_EQ(core::settings::get_raw(db, "language").value(), "\"auto\"");
  EXPECT_EQ(core::language::choice(db), "auto");
  ASSERT_TRUE(core::language::set_choice(db, "pt"));
  EXPECT_EQ(core::settings::get_raw(db, "language").value(), "\"pt\"");
  EXPECT_EQ(core::language::choice(db), "pt");
  // This overload takes no system list, but the stored "pt" settles the result, so the test does
  // not depend on the machine's languages.
  EXPECT_EQ(core::language::current(db), "pt");

  EXPECT_FALSE(core::language::set_choice(db, "PT"));
  EXPECT_EQ(core::language::choice(db), "pt");

  // A known JSON string that is no word of ours reads as "auto"; a value that is no JSON string
  // is an error, and the resolved language goes on as with "auto".
  ASSERT_TRUE(core::settings::set_raw(db, "language", "\"klingon\""));
  EXPECT_EQ(core::language::choice(db), "auto");
  // Without quotes, de is not valid JSON, although the same letters inside a JSON string would be
  // a valid choice.
  ASSERT_TRUE(core::settings::set_raw(db, "language", "de"));
  auto bad = core::language::choice(db);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("bad JSON in the database: ")) << bad.error().text();
  // Wrapping the database in a store allows a fixed system list to be passed, so the fallback can
  // be checked as "it" on any machine.
  core::language::SettingsChoiceStore store(db);
  EXPECT_EQ(core::language::current(store, FixedSystemLanguages{"it-IT"}), "it");
}

TEST_F(LanguageTest, LanguageInfoJson) {
  core::language::LanguageInfo info{"auto", {"de-CH", "en-US"}, "de"};
  EXPECT_EQ(info.to_json(), R"({"choice":"auto","system":["de-CH","en-US"],"language":"de"})");
  core::language::LanguageInfo empty{"fr", {}, "fr"};
  EXPECT_EQ(empty.to_json(), R"({"choice":"fr","system":[],"language":"fr"})");
  // A quote inside a system tag must come out escaped, or the JSON would break.
  core::language::LanguageInfo odd{"auto", {"a\"b"}, "en"};
  EXPECT_EQ(odd.to_json(), R"({"choice":"auto","system":["a\"b"],"language":"en"})");
}

TEST_F(LanguageTest, LinuxLocaleEnvironment) {
  using Env = std::map<std::string, std::string>;
  // LANGUAGE entries come first in their order, followed by the locale: "fr_CA:fr:en" with a
  // German LANG gives fr-CA, fr, en, de-DE. An empty LC_ALL counts as unset, but POSIX counts as
  // set, so it hides LANG and leaves the list empty.
  struct Case {
    Env env;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "de_CH.UTF-8"}}, {"de-CH"}},
      {{{"LANG", "pt_BR.UTF-8@modifier"}}, {"pt-BR"}},
      {{{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
      {{{"LANGUAGE", "fr_CA:fr:en"}, {"LANG", "de_DE.UTF-8"}}, {"fr-CA", "fr", "en", "de-DE"}},
      // Messages follow the first set of LC_ALL, LC_MESSAGES, LANG.
      {{{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"it-IT"}},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"es-ES"}},
      // C and POSIX name no language; empty list entries and repeats are dropped.
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, {}},
      {{{"LANGUAGE", "::de:C:de"}, {"LANG", "de.UTF-8"}}, {"de"}},
      {{{"LANGUAGE", ""}, {"LANG", "en_US"}}, {"en-US"}},
  };
  for (const Case& c : cases) {
    // Reads the case's map instead of the real environment, and keeps an unset variable (nullopt)
    // apart from one set to an empty string.
    auto lookup = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::string> got = core::language::languages_from_environment(lookup);
    EXPECT_EQ(got, c.want);
    // And they resolve like the system's own list would.
    EXPECT_EQ(core::language::resolve("auto", got), core::language::resolve("auto", c.want));
  }
}

// Readers take texts of the current table while another thread keeps changing the language;
// each read must see one whole table. Run under ThreadSanitizer (TOVELO_TSAN) to prove it
// race-free.
TEST_F(LanguageTest, ChangingTheLanguageWhileReadingIsRaceFree) {
  constexpr int rounds = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&done] {
    for (int i = 0; i < rounds; ++i) {
      // The remainder walks through the codes in turn, so each step of the writer moves to the
      // next language.
      core::language::remember(core::language::CODES[static_cast<std::size_t>(i) % core::language::CODES.size()]);
    }
    done.store(true);
  });
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&done, &mismatches] {
      // The check comes before the test of `done`, so every reader does at least one round even if
      // the writer finishes first.
      do {
        std::string_view code = core::language::now();
        const core::words::Words& table = core::words::for_code(code);
        std::string text = core::words::fill(core::words::now()[core::words::CONTACT_US], {"x"});
        bool known = false;
        // The language may change between the two calls to now(), so the text can belong to
        // another table than `code`. It is therefore compared with all six tables, and a text that
        // matches none counts as a mismatch.
        for (const core::words::Words* t : {&core::words::ENGLISH, &core::words::GERMAN, &core::words::FRENCH,
                                            &core::words::SPANISH, &core::words::ITALIAN, &core::words::PORTUGUESE}) {
          known = known || text == core::words::fill((*t)[core::words::CONTACT_US], {"x"});
        }
        if (!known || table[0].empty()) mismatches.fetch_add(1);
      } while (!done.load());
    });
  }
  // The readers stop only once the writer has set `done`. All threads are joined before the count
  // is read and before the variables they hold by reference go away.
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
