#pragma once
// App releases for tests: minisign keys made at run time with the signatures they make, and
// tar.gz archives written entry by entry (also entries a real tool would not write).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/crypto/crypto.hpp"

namespace tovelo_testing {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  tovelo_common::crypto::Ed25519KeyPair pair;

  static MinisignKey generate();
  // Base64 of the public key file, as the app configuration holds it.
  std::string public_key_config() const;
  // The signature file of `data` (prehashed) with this trusted comment.
  std::string sign(const std::string& data, const std::string& trusted_comment) const;
};

struct TarEntry {
  std::string name;
  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '3' character device, '6' FIFO …
  char type = '0';
  std::string data = {};
  std::string link = {};
  unsigned mode = 0644;
};
std::string tar_gz(const std::vector<TarEntry>& entries);

}  // namespace tovelo_testing
