/*
 * Supplies wall time in milliseconds, never negative, and one clock object shared by the whole
 * process.
 */
#include "common/clock/clock.hpp"

namespace tovelo_common::clock {

std::int64_t SystemClock::wall_ms() const {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

const std::shared_ptr<Clock>& system_clock() {
  // Built on the first call, which the language makes thread-safe.
  static const std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}

}  // namespace tovelo_common::clock
