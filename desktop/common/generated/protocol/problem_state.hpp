#pragma once
// The state of a problem, as the service reports it and as stored conversations keep it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"

namespace tovelo_common::generated::protocol {

struct ProblemState {
  enum Value : std::uint8_t { diagnosing, waiting_for_user, fixing, verifying, fixed, not_fixed, refused, ended };
  static constexpr std::array<std::string_view, 8> words{"diagnosing", "waiting_for_user", "fixing",  "verifying",
                                                         "fixed",      "not_fixed",        "refused", "ended"};
  Value value{};
  constexpr ProblemState() = default;
  constexpr ProblemState(Value v) : value(v) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const { return value; }  // NOLINT
  constexpr std::string_view word() const { return words[static_cast<std::size_t>(value)]; }

  // The state whose word equals `text` exactly (case-sensitive, no trimming); otherwise the
  // unknown-variant text "unknown variant `x`, expected one of `diagnosing`, ...".
  static std::expected<ProblemState, std::string> variant_from_str(std::string_view text) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == text) return ProblemState(static_cast<Value>(i));
    }
    return std::unexpected(json::unknown_variant(text, words));
  }
};

}  // namespace tovelo_common::generated::protocol
