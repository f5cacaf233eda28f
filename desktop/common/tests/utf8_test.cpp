/*
 * Checks the UTF-8 helpers on valid, cut, overlong and surrogate byte sequences. One test covers
 * validation; the other walks each text forwards and backwards, expects the same characters both
 * ways, and then encodes them again.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "common/text/utf8.hpp"

namespace text = tovelo_common::text;

TEST(Utf8ValidityTest, SequencesAndWholeTexts) {
  // A length of 0 means that no valid multi-byte sequence starts there. The second half of the
  // valid-looking leads fail on their second byte: E0 80 is overlong, ED A0 a surrogate, F4 90 too
  // large.
  struct Case {
    std::string_view bytes;
    std::size_t length;
  } cases[] = {
      {"\xC3\xA9", 2},         {"\xE2\x82\xAC", 3},     {"\xF0\x9F\x98\x80", 4}, {"\xC0\x80", 0},
      {"\xE0\x80\xAF", 0},     {"\xED\xA0\x80", 0},     {"\xF4\x90\x80\x80", 0}, {"\xF0\x8F\xBF\xBF", 0},
      {"\xC3", 0},             {"\xE2\x82", 0},         {"\x80", 0},             {"\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text::utf8_sequence_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
  EXPECT_TRUE(text::is_valid_utf8("plain ascii, café, 😀"));
  EXPECT_TRUE(text::is_valid_utf8(""));
  EXPECT_FALSE(text::is_valid_utf8("caf\xC3"));
  // A hex escape takes in every hex digit that follows, so the letter after it must not be one of
  // a to f.
  EXPECT_FALSE(text::is_valid_utf8("a\xED\xBF\xBFz"));
}

// Stepping over any bytes: every invalid or cut sequence is one U+FFFD of one byte, forwards and
// backwards alike, so a scan always moves and the two directions agree.
TEST(Utf8ValidityTest, SteppingOverAnyBytes) {
  // The four stray 80 bytes matter for the backward walk, which looks back at most three bytes and
  // must still yield one U+FFFD for each.
  struct Case {
    std::string_view bytes;
    std::vector<char32_t> chars;
  } cases[] = {
      {"a\xC3\xA9z", {'a', 0xE9, 'z'}},
      {"\xF0\x9F\x98\x80!", {0x1F600, '!'}},
      {"\xC3", {0xFFFD}},
      {"\xE2\x82z", {0xFFFD, 0xFFFD, 'z'}},
      {"\xC0\x80", {0xFFFD, 0xFFFD}},          // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
      {"\x80\x80\x80\x80\xC3\xA9", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xE9}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> forward;
    for (std::size_t i = 0; i < c.bytes.size(); i += text::char_at(c.bytes, i).len) {
      forward.push_back(text::char_at(c.bytes, i).cp);
    }
    std::vector<char32_t> backward;
    // `e` is the end of the unread part, one past the character to read.
    for (std::size_t e = c.bytes.size(); e > 0; e -= text::char_before(c.bytes, e).len) {
      backward.insert(backward.begin(), text::char_before(c.bytes, e).cp);
    }
    EXPECT_EQ(forward, c.chars) << testing::PrintToString(c.bytes);
    EXPECT_EQ(backward, c.chars) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text::char_count(c.bytes), c.chars.size());
    std::string encoded;
    // U+FFFD encodes as valid UTF-8, so even broken input must give valid output.
    for (char32_t cp : c.chars) text::append_utf8(encoded, cp);
    EXPECT_TRUE(text::is_valid_utf8(encoded));
  }
  // Trimming stops at an invalid byte, which is no white space.
  EXPECT_EQ(text::trim_white_space(" \xC3 x\xE2\x80\x83"), "\xC3 x");
  EXPECT_EQ(text::trim_white_space("\xE2\x80\xA8\xFF\xE3\x80\x80"), "\xFF");
}
