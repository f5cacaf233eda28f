/*
 * Fills buffers from the operating system's random generator, through one shared source created on
 * first use, and formats 16 such bytes as a UUID.
 */
#include "common/random/random.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/encoding/base64.hpp"
#include "common/fs/unique_fd.hpp"

namespace tovelo_common::random {

std::expected<void, std::string> SystemRandom::fill(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes per call.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min<std::size_t>(256, out.size() - done);
    // A failure midway leaves the first `done` bytes already written, so the buffer counts only on
    // success.
    if (getentropy(out.data() + done, n) != 0) return std::unexpected(fs::system_text(errno));
    done += n;
  }
  return {};
}

const std::shared_ptr<RandomSource>& system_random() {
  static const std::shared_ptr<RandomSource> r = std::make_shared<SystemRandom>();
  return r;
}

std::expected<std::string, std::string> uuid_v4(RandomSource& source) {
  std::array<std::uint8_t, 16> b{};
  if (auto ok = source.fill(b); !ok) return std::unexpected(ok.error());
  // Version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h = encoding::hex_lower(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace tovelo_common::random
