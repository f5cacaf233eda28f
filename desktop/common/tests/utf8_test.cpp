#include <gtest/gtest.h>

#include "common/text/utf8.hpp"

namespace text = tovelo_common::text;

TEST(Utf8ValidityTest, SequencesAndWholeTexts) {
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
  EXPECT_FALSE(text::is_valid_utf8("a\xED\xBF\xBFz"));
}
