/*
 * Draws the two random ids that a new problem and its conversation need, and reports a failed draw
 * as an error text.
 */
#include <fmt/format.h>

#include "app/core/session/state.hpp"

namespace core::session {

std::expected<std::string, std::string> SystemIds::uuid() {
  return tovelo_common::random::uuid_v4(*tovelo_common::random::system_random());
}

// The first draw becomes the problem's id and the second the conversation's; a failed first draw
// returns before the second is tried.
std::expected<FreshIds, std::string> FreshIds::draw(IdSource& source) {
  auto problem = source.uuid();
  if (!problem) return std::unexpected(fmt::format("could not retrieve random bytes for uuid: {}", problem.error()));
  auto conversation = source.uuid();
  if (!conversation)
    return std::unexpected(fmt::format("could not retrieve random bytes for uuid: {}", conversation.error()));
  return FreshIds{std::move(*problem), std::move(*conversation)};
}

}  // namespace core::session
