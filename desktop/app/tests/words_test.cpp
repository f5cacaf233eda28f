/*
 * Holds six language tables to the same shape as the English one and to the typing rules of their
 * languages. The broad tests walk each table by index and compare entry with entry, so they catch
 * a shifted, missing or untranslated text, while the sample tests pin exact wording to names. Two
 * small helpers do the text work: one extracts placeholders, the other checks UTF-8 structure. The
 * last tests cover filling placeholders and choosing a table. Choosing a table changes state
 * shared by the whole process, so the fixture sets it back after each test.
 */
#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/language/language.hpp"
#include "app/core/words/words.hpp"

namespace {

using core::words::Words;

// Keeps a pointer and not a copy, so tests can tell by address which table they were given.
struct Table {
  const char* code;
  const Words* words;
};

// The order matters: the sample rows below list their six texts in this same order.
const std::array<Table, 6> TABLES = {{
    {"en", &core::words::ENGLISH},
    {"de", &core::words::GERMAN},
    {"fr", &core::words::FRENCH},
    {"es", &core::words::SPANISH},
    {"it", &core::words::ITALIAN},
    {"pt", &core::words::PORTUGUESE},
}};

// Two bytes in UTF-8, which is why the French test looks two bytes back or ahead.
constexpr std::string_view NBSP = "\u00A0";

// Returns the placeholders sorted, with duplicates kept, so a translation may reorder them but not
// drop or repeat one. For example "{1} {0} {1}" gives {0}, {1}, {1}.
std::vector<std::string> placeholders(std::string_view text) {
  static const std::regex pattern(R"(\{[0-9]+\})");
  std::vector<std::string> found;
  // The regex iterator points into this string, so it must outlive the loop.
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Walks from lead byte to lead byte and checks that each is followed by the right number of
// continuation bytes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte tell how many bytes follow. 0xC3 masked with 0xE0 is 0xC0, so
    // one follows. The value 4 marks a byte that cannot start a character, such as a stray 0x80.
    std::size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // The last byte of the character sits at i + more and must lie inside the text. A text cut off
    // after 0xC3 gives 0 + 1 >= 1 and is rejected before the loop below reads past the end.
    if (more == 4 || i + more >= s.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// Restores English after a test that changes the process-wide language.
class WordsTest : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so one failure does not leave its language to the next test.
  void TearDown() override { core::language::remember("en"); }
};

TEST_F(WordsTest, EveryTableLinesUpWithEnglish) {
  // Indexes whose text holds exactly one {0}; entries not listed must hold no placeholder. Update
  // the list when entries move or gain an argument.
  const std::vector<std::size_t> with_placeholder = {3, 4, 9, 10, 13, 14, 19, 21, 33, 40, 43, 89};
  for (const Table& t : TABLES) {
    SCOPED_TRACE(t.code);
    // An ASSERT, because the loop below indexes the table and must not start on one of another
    // length.
    ASSERT_EQ(t.words->texts.size(), 139u);
    for (std::size_t i = 0; i < core::words::COUNT; ++i) {
      SCOPED_TRACE(i);
      std::string_view text = (*t.words)[i];
      // These three slots are empty in each table, and front() and back() further down need a text
      // with at least one character.
      bool reserved = i >= 22 && i <= 24;
      EXPECT_EQ(text.empty(), reserved);
      EXPECT_TRUE(valid_utf8(text));
      EXPECT_EQ(placeholders(text), placeholders(core::words::ENGLISH[i]));
      bool expects_placeholder = std::find(with_placeholder.begin(), with_placeholder.end(), i) != with_placeholder.end();
      // The comparison with English alone would pass if all tables made the same mistake, so this
      // also pins the expected placeholder.
      EXPECT_EQ(placeholders(text), expects_placeholder ? std::vector<std::string>{"{0}"} : std::vector<std::string>{});
      if (!reserved) {
        EXPECT_NE(text.front(), ' ');
        EXPECT_NE(text.back(), ' ');
        EXPECT_EQ(text.find("  "), std::string_view::npos);
        EXPECT_EQ(text.find('"'), std::string_view::npos) << "straight quotes";
      }
    }
  }
}

TEST_F(WordsTest, TranslationsAreNotLeftInEnglish) {
  // Entries that may read the same as English in some language: short names and menu words.
  const std::vector<std::size_t> may_match = {22, 23, 24, 70, 74, 87};
  for (const Table& t : TABLES) {
    if (t.words == &core::words::ENGLISH) continue;
    SCOPED_TRACE(t.code);
    for (std::size_t i = 0; i < core::words::COUNT; ++i) {
      // 22 to 24 are the reserved slots, which are empty everywhere and so equal to English.
      if (std::find(may_match.begin(), may_match.end(), i) != may_match.end()) continue;
      EXPECT_NE((*t.words)[i], core::words::ENGLISH[i]) << i;
    }
  }
}

TEST_F(WordsTest, SampleRowsAndNamedDomains) {
  struct Row {
    std::size_t index;
    std::array<std::string_view, 6> texts;
  };
  const Row rows[] = {
      {core::words::OPEN_APP,
       {"Open Tovelo", "Tovelo öffnen", "Ouvrir Tovelo", "Abrir Tovelo", "Apri Tovelo", "Abrir Tovelo"}},
      {core::words::REASON_TIMED_OUT,
       {"timed out", "zu lange keine Antwort", "délai dépassé", "tiempo agotado", "tempo scaduto", "tempo esgotado"}},
      {core::words::CONTACT_US,
       {"Contact us: {0}", "Kontakt: {0}", "Nous contacter\u00A0: {0}", "Contacto: {0}", "Contattaci: {0}", "Fale conosco: {0}"}},
      {core::words::RESCUE_NAME,
       {"Network Rescue", "Netzwerkrettung", "Dépannage réseau", "Rescate de red", "Soccorso di rete", "Resgate de Rede"}},
  };
  for (const Row& row : rows) {
    // One index picks both the table and the text of the row, so the two arrays must stay in step.
    for (std::size_t l = 0; l < TABLES.size(); ++l) {
      EXPECT_EQ((*TABLES[l].words)[row.index], row.texts[l]) << TABLES[l].code << " " << row.index;
    }
  }
  for (const Table& t : TABLES) {
    SCOPED_TRACE(t.code);
    for (std::size_t i : {core::words::PC_HELPER_NEEDS_INSTALL, core::words::PC_LOGIN_NOT_INSTALLED}) {
      EXPECT_NE((*t.words)[i].find("tovelo.app"), std::string_view::npos) << i;
    }
    // The offsets count entries from the start of the Mac script, so inserting a line before them
    // moves the ones meant here.
    for (std::size_t i : {core::words::RESCUE_MAC_SCRIPT + 2, core::words::RESCUE_MAC_SCRIPT + 3}) {
      EXPECT_NE((*t.words)[i].find("wikipedia.org"), std::string_view::npos) << i;
    }
    // The product name keeps its place in every language.
    for (std::size_t i = 0; i < core::words::COUNT; ++i) {
      // Compares two yes-or-no answers, so it fails when a translation loses the name and also
      // when it adds the name where English has none.
      EXPECT_EQ((*t.words)[i].find("Tovelo") != std::string_view::npos,
                core::words::ENGLISH[i].find("Tovelo") != std::string_view::npos)
          << i;
    }
  }
}

// Each name stands for its own text: a name off by one would give its neighbour's.
TEST_F(WordsTest, EntryNamesPointAtTheirTexts) {
  namespace w = core::words;
  // The expected texts are written out instead of read from the table, because an index compared
  // with itself would prove nothing.
  const std::pair<w::Entry, std::string_view> cases[] = {
      {w::OPEN_APP, "Open Tovelo"},
      {w::QUIT_APP, "Quit Tovelo"},
      {w::KEYCHAIN_ERROR, "Keychain error: {0}"},
      {w::REASON_REQUEST_FAILED, "request failed"},
      {w::DEVICE_KEY_PC, "Something is wrong with this PC's device key: {0}"},
      {w::PC_BROWSER_NOT_OPENED, "Windows could not open the browser ({0})"},
      {w::RESERVED_24, ""},
      {w::CONVERSATION_NOT_KEPT, "That conversation is no longer kept."},
      {w::NO_CATALOG, "No valid function catalog is loaded."},
      {w::NOTHING_TO_UNDO, "There is nothing to undo."},
      {w::NO_LONGER_UNDOABLE, "This change can no longer be undone."},
      {w::CANNOT_BE_UNDONE, "This change cannot be undone."},
      {w::ALREADY_NEWEST, "This is already the newest version."},
      {w::HELPER_NEEDS_MACOS_13, "The admin helper needs macOS 13 or later."},
      {w::HELPER_MISSING, "Tovelo's helper is missing from this copy of the app."},
      {w::PC_HELPER_FAILED, "Tovelo's helper could not be set up (code {0})."},
      {w::PC_LOGIN_REFUSED, "Windows did not let Tovelo change whether it opens when you sign in."},
      {w::PAGE_NOT_FOUND_TITLE, "Not found"},
      {w::PAGE_FAILED_TEXT, "Go back to Tovelo and try again."},
      {w::CONNECTION_LOST, "The connection was lost for too long. Please describe the problem again."},
      {w::CONTROL_WENT_WRONG, "Something went wrong, so Tovelo stopped."},
      {w::MENU_ABOUT, "About Tovelo"},
      {w::MENU_HELP, "Help"},
      {w::CONTACT_US, "Contact us: {0}"},
      {w::DISK_FAILING_TITLE_MAC, "Your Mac's disk is reporting a problem"},
      {w::DISK_FULL_TEXT,
       "Less than 2 GB is free, so apps and updates may stop working. Open Tovelo to free up space."},
      {w::RESCUE_NAME, "Network Rescue"},
      {w::RESCUE_PC_SCRIPT,
       "Network Rescue runs on your PC without the AI. I'll check the connection step by step and ask before "
       "changing anything. It uses no fix."},
  };
  for (const auto& [entry, text] : cases) EXPECT_EQ(w::ENGLISH[entry], text) << static_cast<std::size_t>(entry);
}

TEST_F(WordsTest, RescueScriptsStayParallel) {
  // Where the Mac and PC scripts say the very same thing in English, every language does too.
  for (const Table& t : TABLES) {
    SCOPED_TRACE(t.code);
    for (std::size_t k = 0; k < core::words::RESCUE_SCRIPT_LENGTH; ++k) {
      // English decides which rule applies to step k. If its two scripts differ there, the
      // translations must differ too, which catches a Mac text pasted into the PC script.
      if (core::words::ENGLISH[core::words::RESCUE_MAC_SCRIPT + k] ==
          core::words::ENGLISH[core::words::RESCUE_PC_SCRIPT + k]) {
        EXPECT_EQ((*t.words)[core::words::RESCUE_MAC_SCRIPT + k], (*t.words)[core::words::RESCUE_PC_SCRIPT + k]) << k;
      } else {
        EXPECT_NE((*t.words)[core::words::RESCUE_MAC_SCRIPT + k], (*t.words)[core::words::RESCUE_PC_SCRIPT + k]) << k;
      }
    }
  }
}

TEST_F(WordsTest, FrenchPunctuationHasNoBreakSpaces) {
  for (std::size_t i = 0; i < core::words::COUNT; ++i) {
    std::string_view text = core::words::FRENCH[i];
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Going byte by byte works because an ASCII value never occurs inside a multi-byte UTF-8
      // character.
      char c = text[at];
      if (c == ':' || c == ';' || c == '!' || c == '?') {
        EXPECT_TRUE(at >= 2 && text.substr(at - 2, 2) == NBSP) << i << ": " << text;
      }
    }
    for (std::size_t at = text.find("«"); at != std::string_view::npos; at = text.find("«", at + 1)) {
      // The opening quote takes two bytes itself, so the space starts at at + 2. With the quote at
      // the very end, substr gives an empty view and the check fails without throwing.
      EXPECT_EQ(text.substr(at + 2, 2), NBSP) << i;
    }
    for (std::size_t at = text.find("»"); at != std::string_view::npos; at = text.find("»", at + 1)) {
      EXPECT_TRUE(at >= 2 && text.substr(at - 2, 2) == NBSP) << i;
    }
    EXPECT_EQ(text.find('\''), std::string_view::npos) << i << ": typographic apostrophes";
  }
  for (std::size_t i = 0; i < core::words::COUNT; ++i) {
    EXPECT_EQ(core::words::ITALIAN[i].find('\''), std::string_view::npos) << i;
  }
}

TEST_F(WordsTest, Fill) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> args;
    std::string_view want;
  };
  // The rows fix the order of work: arguments are put in one after another, starting with {0}. A
  // placeholder without an argument stays as it is, surplus arguments are ignored, and only plain
  // numbers in braces count, so {00} is left alone. {1} must not match the start of {10}.
  const Case cases[] = {
      {"Contact us: {0}", {"help@tovelo.app"}, "Contact us: help@tovelo.app"},
      {"Contact us: {0}", {}, "Contact us: {0}"},
      {"{0} and {0}", {"x"}, "x and x"},
      {"Keychain error: {0}", {"locked", "extra"}, "Keychain error: locked"},
      {"{0}-{1}", {"a", "b"}, "a-b"},
      // A later argument's placeholder inside an earlier argument is filled too ...
      {"{0}", {"<{1}>", "b"}, "<b>"},
      // ... but an argument is never scanned for its own or an earlier placeholder.
      {"{0}", {"{0}{0}"}, "{0}{0}"},
      {"{1}", {"{1}", "z"}, "z"},
      {"{0} {1}", {"a"}, "a {1}"},
      {"{ 0} {x} {00} {0", {"a"}, "{ 0} {x} {00} {0"},
      {"{1}{10}", {"", "one", "", "", "", "", "", "", "", "", "ten"}, "oneten"},
      {"", {"a"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::words::fill(c.text, std::span<const std::string_view>(c.args)), c.want) << c.text;
  }
  // This call passes a vector of owned strings and the last one a braced list, so both forms have
  // to keep compiling.
  std::vector<std::string> owned = {"Apple"};
  EXPECT_EQ(core::words::fill(core::words::ENGLISH[core::words::SIGN_IN_WITH_FAILED], owned),
            "Sign-in with Apple didn't work. Try again, or use your email.");
  EXPECT_EQ(core::words::fill(core::words::FRENCH[core::words::CONTACT_US], {"a@b.c"}), "Nous contacter\u00A0: a@b.c");
}

TEST_F(WordsTest, NowFollowsTheCurrentLanguage) {
  // Holds only while English is current at the start, which the fixture's clean-up provides
  // between tests in one process.
  EXPECT_EQ(&core::words::now(), &core::words::ENGLISH);
  for (const Table& t : TABLES) {
    core::language::remember(t.code);
    EXPECT_EQ(&core::words::now(), t.words) << t.code;
  }
  core::language::remember("de");
  // The text is copied while German is current and must still be German after the switch to
  // Italian.
  std::string copied(core::words::now()[core::words::OPEN_APP]);
  core::language::remember("it");
  EXPECT_EQ(core::words::now()[core::words::OPEN_APP], "Apri Tovelo");
  EXPECT_EQ(copied, "Tovelo öffnen");

  // Codes match exactly, in lower case and without a region, and others fall back to English.
  // Italian is current here, so the fallback is not simply the current table.
  for (std::string_view code : {"", "e", "EN", "DE", "deu", "zh", "de-CH"}) {
    EXPECT_EQ(&core::words::for_code(code), &core::words::ENGLISH) << code;
  }
  for (const Table& t : TABLES) EXPECT_EQ(&core::words::for_code(t.code), t.words);
}

}  // namespace
