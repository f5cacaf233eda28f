#include "common/random/random.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "common/encoding/base64.hpp"

namespace tovelo_common::random {

void SystemRandom::fill(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes per call.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min<std::size_t>(256, out.size() - done);
    if (getentropy(out.data() + done, n) != 0) std::abort();  // no entropy: refuse to go on
    done += n;
  }
}

const std::shared_ptr<RandomSource>& system_random() {
  static const std::shared_ptr<RandomSource> r = std::make_shared<SystemRandom>();
  return r;
}

std::string uuid_v4(RandomSource& source) {
  std::array<std::uint8_t, 16> b{};
  source.fill(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = encoding::hex_lower(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace tovelo_common::random
