#pragma once
// Clocks behind a small interface, so time limits, backoff and expiry are tested without sleeping.

#include <chrono>
#include <cstdint>
#include <memory>

namespace tovelo_common::clock {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since the Unix epoch (0 when the clock reads before 1970).
  virtual std::int64_t wall_ms() const = 0;
  // Monotonic time (uptime); only differences mean anything.
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

// The system's clocks.
class SystemClock final : public Clock {
 public:
  std::int64_t wall_ms() const override;
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

const std::shared_ptr<Clock>& system_clock();

}  // namespace tovelo_common::clock
