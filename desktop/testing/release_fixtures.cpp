/*
 * Builds release test data in memory: minisign keys, signatures and gzip-compressed tar archives.
 * The key id chosen in generate() goes into both the public key text and each signature, so a
 * verifier can match them when both come from the same MinisignKey.
 */
#include "testing/release_fixtures.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "common/encoding/base64.hpp"

namespace tovelo_testing {

namespace cr = tovelo_common::crypto;
using tovelo_common::encoding::base64_encode;

namespace {

std::string bytes_text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Writes the bytes last to first, as minisign prints its ids: 01 02 up to 08 becomes
// "0807060504030201".
std::string id_hex(const std::array<std::uint8_t, 8>& id) {
  std::string out;
  char buf[3];
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  return out;
}

}  // namespace

MinisignKey MinisignKey::generate() {
  MinisignKey k;
  k.pair = cr::ed25519_generate();
  // The id is the first 8 bytes of the public key's hash, so one key has one id.
  const auto seed = cr::sha256(k.pair.public_key);
  std::memcpy(k.key_id.data(), seed.data(), 8);
  return k;
}

std::string MinisignKey::public_key_config() const {
  std::string raw = "Ed" + bytes_text(key_id.data(), 8) + bytes_text(pair.public_key.data(), 32);
  std::string file = "untrusted comment: minisign public key " + id_hex(key_id) + "\n" + base64_encode(raw) + "\n";
  // The key line is already base64; the whole file text is encoded once more.
  return base64_encode(file);
}

std::string MinisignKey::sign(const std::string& data, const std::string& trusted_comment) const {
  // The "ED" tag below stands for a signature over this digest rather than over the data itself.
  const auto digest = cr::blake2b_512(cr::bytes_of(data));
  const auto sig = cr::ed25519_sign(pair, digest);
  const std::string sig_bytes = bytes_text(sig.data(), sig.size());
  // Covers the signature and the trusted comment together, so changing either one invalidates it.
  const auto global = cr::ed25519_sign(pair, cr::bytes_of(sig_bytes + trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" +
         base64_encode("ED" + bytes_text(key_id.data(), 8) + sig_bytes) + "\ntrusted comment: " + trusted_comment +
         "\n" + base64_encode(bytes_text(global.data(), global.size())) + "\n";
}

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    char h[512] = {};
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", e.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Sizes are octal text: 1000 bytes become "00000001750".
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.data.size()));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    std::memcpy(h + 157, e.link.data(), std::min<std::size_t>(e.link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is summed with its own field filled with blanks, so this must come after the
    // other fields and before the sum.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar += e.data;
    // Pads to a full 512-byte block: 700 bytes get 324 zeros, 1024 get none.
    tar.append((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two zero blocks end a tar archive.
  tar.append(1024, '\0');
  z_stream z{};
  // Adding 16 to the window bits selects a gzip wrapper.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer must hold everything, because deflate() is called just once.
  std::string out(deflateBound(&z, tar.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tovelo_testing
