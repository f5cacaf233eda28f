#pragma once
// The state of a problem, as the service reports it and as stored conversations keep it.
// The first four words are the running states, the rest the final ones.

#include "common/generated/protocol/words.hpp"

namespace tovelo_common::generated::protocol {

struct ProblemState {
  enum Value : std::uint8_t { diagnosing, waiting_for_user, fixing, verifying, fixed, not_fixed, refused, ended };
  static constexpr std::array<std::string_view, 8> words{"diagnosing", "waiting_for_user", "fixing", "verifying",
                                                         "fixed",      "not_fixed",        "refused", "ended"};
  TOVELO_WORD_TYPE(ProblemState)
  constexpr bool is_final() const { return value > verifying; }
};

}  // namespace tovelo_common::generated::protocol
