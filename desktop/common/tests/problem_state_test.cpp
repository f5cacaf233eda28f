/*
 * Pins the wire words of ProblemState to its enum values 0 to 7 in both directions, and the exact
 * error text for input that matches none of them.
 */
#include "common/generated/protocol/problem_state.hpp"

#include <gtest/gtest.h>

namespace {

using tovelo_common::generated::protocol::ProblemState;

TEST(ProblemStateTest, WordsRoundTripInOrder) {
  // The position is the enum value: index 4 must give "fixed", so moving or inserting a word fails
  // here.
  const std::string_view expected[] = {"diagnosing", "waiting_for_user", "fixing",  "verifying",
                                       "fixed",      "not_fixed",        "refused", "ended"};
  ASSERT_EQ(ProblemState::words.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    const ProblemState s(static_cast<ProblemState::Value>(i));
    EXPECT_EQ(s.word(), expected[i]);
    auto back = ProblemState::variant_from_str(expected[i]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
}

TEST(ProblemStateTest, OtherTextsAreUnknownVariants) {
  // Near misses in case, spaces, length and separator: matching is exact, with no trimming or
  // folding.
  for (std::string_view text : {"Fixed", " fixed", "fixed ", "", "waiting-for-user"}) {
    auto s = ProblemState::variant_from_str(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error(), "unknown variant `" + std::string(text) +
                             "`, expected one of `diagnosing`, `waiting_for_user`, `fixing`, `verifying`, `fixed`, "
                             "`not_fixed`, `refused`, `ended`");
  }
}

}  // namespace
