#pragma once
// The result of one function run, as the helper link carries it.
//
// The type itself belongs to the script runtime; until its header is part of the tree this file
// holds the same shape, so the wire code below is written once against one type.

#if __has_include("common/runtime/outcome.hpp")
#include "common/runtime/outcome.hpp"
#else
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
    std::string code;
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
};

}  // namespace tovelo_common::runtime
#endif
