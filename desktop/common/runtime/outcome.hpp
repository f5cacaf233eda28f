#pragma once
// The result of one function run, and the two helpers every run goes through: `clip`, which cuts
// a large result down, and `elapsed`, which measures its duration.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace tovelo_common::runtime {

struct FunctionOutcome {
  struct Ok {
    nlohmann::json result = nlohmann::json::object();
    std::uint64_t duration_ms = 0;
    bool operator==(const Ok&) const = default;
  };
  struct Error {
    std::string code;     // snake_case; a failing script may name its own
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Denied {
    bool operator==(const Denied&) const = default;
  };
  struct Timeout {
    bool operator==(const Timeout&) const = default;
  };
  std::variant<Ok, Error, Denied, Timeout> value;
  bool operator==(const FunctionOutcome&) const = default;

  static FunctionOutcome error(std::string code, std::string message) {
    return FunctionOutcome{Error{std::move(code), std::move(message)}};
  }
};

// Results whose compact JSON is longer than this many bytes are replaced by a preview.
inline constexpr std::size_t kClipBytes = 8192;
// Characters (Unicode scalar values) of the compact JSON that the preview keeps.
inline constexpr std::size_t kPreviewChars = 4096;

// The deepest result a run may give: its undo record stores it one level down, inside
// {"params": ..., "result": ...}, and every stored value must read back within the reader's limit.
inline constexpr int kMaxResultDepth = 127;

// Whether a result nests few enough levels to be stored and read back (see kMaxResultDepth).
bool storable(const nlohmann::json& result);

// The result unchanged, or {"preview": <its first 4,096 characters>, "truncated": true}.
nlohmann::json clip(nlohmann::json result);

// Whole milliseconds from `start` to now on the monotonic clock; 0 when `start` lies ahead.
std::uint64_t elapsed(std::chrono::steady_clock::time_point start);

}  // namespace tovelo_common::runtime
