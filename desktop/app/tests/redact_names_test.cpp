/*
 * Tests how private names are judged and found in text. One part decides whether a name is too
 * common to search for, another turns a name into a search pattern, and the search then reports
 * byte spans that stand as whole words. The word rule, the escaping of literals and the ASCII
 * lower-casing that the search relies on are also tested by themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/redact/names.hpp"
#include "app/core/redact/text_util.hpp"

namespace {

using core::redact::find_name;
using core::redact::is_common_name;
using core::redact::name_pattern;
using core::redact::Span;

TEST(RedactNamesTest, CommonNames) {
  struct Case {
    const char* name;
    bool common;
  };
  // A name is common only if all its words are, so one personal word such as Jane's is enough to
  // make it distinctive. Some words depend on their neighbours: Pro Max passes while Max Pro does
  // not, and mini needs mac before it.
  const Case cases[] = {
      {"Home WiFi", true},
      {"Wi-Fi 5GHz", true},
      {"MacBook Pro", true},
      {"Mac mini", true},
      {"iPhone 15 Pro Max", true},
      {"2.4GHz", true},
      {"HOME-wi fi_6E", true},
      {"BÜRO Gäste", true},       // Unicode lower-casing before the word table
      {"ÉCOLE 2", true},
      {"Jane's MacBook Pro", false},
      {"5 GHz", false},           // ghz alone is not common
      {"Office 2024", false},     // four digits are not common
      {"?!-", false},             // no word at all
      {"", false},
      {"mini", false},            // only after mac
      {"Pro Max", true},
      {"Max Pro", false},
      {"Sunrise", false},
      {"\u2461\u2462", true},     // circled digits are numbers: a short number
      {"\u4E00\u4E8C", false},    // CJK numerals are letters, not a short number
  };
  for (const Case& c : cases) EXPECT_EQ(is_common_name(c.name), c.common) << c.name;
}

TEST(RedactNamesTest, CommonWordsAreSortedAndComposed) {
  const auto& words = core::redact::COMMON_NAME_WORDS;
  EXPECT_EQ(words.front(), "abajo");
  // The literal is split because f is a hex digit: written in one piece, the escape would go on
  // into the word. The two bytes are the composed form of the letter.
  EXPECT_EQ(words.back(), "\xC3\xB6" "ffentlich");
  // Strictly less, so a duplicate fails as well as a wrong order. Bytes compare as unsigned, which
  // puts accented letters after z.
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LT(words[i - 1], words[i]);
}

struct FindCase {
  const char* name;
  // True lets the name match in any letter case; false asks for the exact spelling.
  bool distinctive;
  const char* text;
  // True lets digits or an underscore follow the name directly. They are not part of the span:
  // MyNet5G gives bytes 0 to 5.
  bool trailing;
  std::vector<Span> expected;
};

std::vector<Span> find(const FindCase& c) {
  const auto pattern = name_pattern(c.name, c.distinctive);
  // Marks a name for which no pattern could be built. No case expects this span, so it shows up as
  // a failure.
  if (!pattern) return {{999, 999}};
  const std::string text = c.text;
  // The lowered copy must have the same length as the text, since a position found in one is used
  // for the other.
  return find_name(*pattern, text, core::redact::text::ascii_lower(text), c.trailing).value();
}

TEST(RedactNamesTest, FindName) {
  const FindCase cases[] = {
      // Distinctive names in any letter case, common-word names only as written.
      {"Sunrise", true, "SUNRISE and sunrise", false, {{0, 7}, {12, 19}}},
      {"Home WiFi", false, "home wifi, Home WiFi", false, {{11, 20}}},
      // Any apostrophe stands for the name's apostrophe.
      {"Jane's Mac", true, "jane\u2019s mac", false, {{0, 12}}},
      {"Jane's Mac", true, "JANE\u02BCS MAC!", false, {{0, 11}}},
      {"Jane\u2019s", false, "jane's Jane's", false, {{7, 13}}},
      {"Jane's", false, "Janes Jane", false, {}},
      // Whole words only.
      {"Office", true, "Officer", false, {}},
      {"Office", true, "BackOffice", false, {}},
      {"Office", true, "Office.", false, {{0, 6}}},
      {"Office", true, "(Office)", false, {{1, 7}}},
      {"Office", true, "x Office", false, {{2, 8}}},
      // Trailing digits and underscores.
      {"MyNet", true, "MyNet5G", true, {{0, 5}}},
      {"MyNet", true, "MyNet_5G", true, {{0, 5}}},
      {"MyNet", true, "MyNet5G", false, {}},
      {"MyNet", true, "MyNet_5G", false, {}},
      {"MyNet", true, "5MyNet", true, {}},
      // Scripts written without spaces, and Latin against other letters.
      {"Tom", true, "Tom\u6771\u4eac", false, {{0, 3}}},
      {"Tom", true, "Tom\u0416", false, {{0, 3}}},
      {"Tom", true, "Tom\u00e9", false, {}},
      {"\u6771\u4eac", true, "\u79c1\u306f\u6771\u4eac\u306b", false, {{6, 12}}},
      {"\u0e1a\u0e49\u0e32\u0e19", true, "\u0e17\u0e35\u0e48\u0e1a\u0e49\u0e32\u0e19", false, {{9, 21}}},
      // Non-ASCII distinctive names are folded by Unicode rules.
      {"M\u00fcller", true, "bei M\u00dcLLER zu Hause", false, {{4, 11}}},
      {"M\u00fcller", false, "bei M\u00dcLLER zu Hause", false, {}},
      {"\u0421\u0435\u0442\u044c", true, "\u0441\u0435\u0442\u044c!", false, {{0, 8}}},
      // A rejected candidate does not end the search.
      {"ABC", true, "xABC ABC", false, {{5, 8}}},
      {"ABC", true, "ABC-ABC", false, {{0, 3}, {4, 7}}},
      {"ABC", true, "ABCABC", false, {}},
      {"ABC", true, "", false, {}},
  };
  for (const FindCase& c : cases) EXPECT_EQ(find(c), c.expected) << c.name << " in " << c.text;
}

TEST(RedactNamesTest, NamePatternForms) {
  using namespace core::redact;
  // An empty name gives no pattern, as it would match everywhere.
  EXPECT_FALSE(name_pattern("", true));
  EXPECT_TRUE(std::holds_alternative<ExactForm>(name_pattern("Home", false)->form));
  EXPECT_TRUE(std::holds_alternative<FoldedForm>(name_pattern("Home", true)->form));
  const auto pieces = name_pattern("Jane's", true);
  ASSERT_TRUE(std::holds_alternative<PiecesForm>(pieces->form));
  // The name is split at its apostrophe and lower-cased, so any apostrophe can stand between the
  // pieces. A name that also holds non-ASCII letters needs a regular expression instead.
  EXPECT_EQ(std::get<PiecesForm>(pieces->form).pieces, (std::vector<std::string>{"jane", "s"}));
  EXPECT_TRUE(std::holds_alternative<PatternForm>(name_pattern("J\u00f6rg's", true)->form));
}

TEST(RedactNamesTest, LiteralPatterns) {
  using namespace core::redact;
  // One apostrophe stands for the straight, both curly and the modifier letter forms.
  EXPECT_EQ(char_pattern('\''), "['\u2019\u2018\u02BC]");
  EXPECT_EQ(literal_pattern("a.b*(c)"), "a\\.b\\*\\(c\\)");
  EXPECT_FALSE(literal_regex(""));
  const auto re = literal_regex("C02XK0[ABJ]+");
  ASSERT_TRUE(re);
  // Letter case is ignored but the brackets are literal. Unescaped, they would be a character
  // class and the next text, C02XK0AAA, would match.
  EXPECT_EQ(re->matches("serial c02xk0[abj]+ here"), true);
  EXPECT_EQ(re->matches("C02XK0AAA"), false);
}

TEST(RedactNamesTest, JoinsWord) {
  using core::redact::joins_word;
  // Takes the two code points on either side of a possible boundary; true means they belong to one
  // word, so a name may not end there.
  EXPECT_TRUE(joins_word('a', 'b'));
  EXPECT_TRUE(joins_word('a', '5'));
  EXPECT_TRUE(joins_word(0x0416, '_'));   // Cyrillic next to an underscore
  EXPECT_FALSE(joins_word('a', 0x0416));  // Latin next to Cyrillic
  EXPECT_TRUE(joins_word(0x0416, 0x03A9));  // two non-Latin letters
  // Scripts written without spaces do not join with Latin letters or digits, so a name can be
  // found right beside them.
  EXPECT_FALSE(joins_word('a', 0x6771));
  EXPECT_FALSE(joins_word('5', 0xAC00));
  EXPECT_FALSE(joins_word('a', '-'));
  // An accented Latin letter joins like a plain one, which is why Tom is not found in front of it.
  EXPECT_TRUE(joins_word('a', 0x00E9));
}

}  // namespace

namespace {

TEST(RedactNamesTest, AsciiLowerKeepsEveryOtherByte) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  }
  // Nine starting offsets move each byte value through different positions and change the length,
  // which matters to code that lowers several bytes at a time.
  for (std::size_t offset = 0; offset < 9; ++offset) {
    const std::string s = all.substr(offset);
    const std::string lowered = core::redact::text::ascii_lower(s);
    ASSERT_EQ(lowered.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      // Adding 32 turns A to Z into a to z. Bytes from 128 up fall outside that range whether char
      // is signed or not, so UTF-8 sequences stay whole.
      EXPECT_EQ(lowered[i], c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) << i;
    }
  }
}

}  // namespace
