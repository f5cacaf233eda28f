#pragma once
// A wall clock that reads what the test sets; the monotonic clock is the real one.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "common/clock/clock.hpp"

namespace tovelo_testing {

class FixedClock final : public tovelo_common::clock::Clock {
 public:
  explicit FixedClock(std::int64_t ms = 0) : ms_(ms) {}
  std::int64_t wall_ms() const override { return ms_.load(); }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void set(std::int64_t ms) { ms_.store(ms); }

 private:
  std::atomic<std::int64_t> ms_;
};

}  // namespace tovelo_testing
