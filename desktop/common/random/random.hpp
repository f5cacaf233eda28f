#pragma once
// Random bytes from the system (getentropy), behind an interface that tests can replace.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tovelo_common::random {

// A source that cannot give bytes answers the system's text for why; callers report it as their
// own error, so a missing random source never ends the process.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::expected<void, std::string> fill(std::span<std::uint8_t> out) = 0;
};

class SystemRandom final : public RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<std::uint8_t> out) override;
};

const std::shared_ptr<RandomSource>& system_random();

// A random version-4 UUID in lower-case text form.
std::expected<std::string, std::string> uuid_v4(RandomSource& source);

}  // namespace tovelo_common::random
