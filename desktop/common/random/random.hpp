#pragma once
// Random bytes from the system (getentropy), behind an interface that tests can replace.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tovelo_common::random {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

const std::shared_ptr<RandomSource>& system_random();

// A random version-4 UUID in lower-case text form.
std::string uuid_v4(RandomSource& source);

}  // namespace tovelo_common::random
