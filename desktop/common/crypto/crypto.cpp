#include "common/crypto/crypto.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <sodium.h>

#include "common/encoding/base64.hpp"

namespace tovelo_common::crypto {

namespace {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable randomness: nothing can be signed safely
  });
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

}  // namespace

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

Sha256Stream::Sha256Stream() { crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_.data())); }

void Sha256Stream::update(Bytes data) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()), data.data(), data.size());
}

std::array<std::uint8_t, 32> Sha256Stream::finish() {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()), out.data());
  return out;
}

std::array<std::uint8_t, 32> sha256(Bytes data) {
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

std::array<std::uint8_t, 64> blake2b_512(Bytes data) {
  ensure_sodium();
  std::array<std::uint8_t, 64> out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), nullptr, 0);
  return out;
}

std::array<std::uint8_t, 64> sha512(Bytes data) {
  std::array<std::uint8_t, 64> out{};
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

std::string sha256_hex(Bytes data) {
  auto d = sha256(data);
  return encoding::hex_lower(d);
}

Ed25519KeyPair ed25519_generate() {
  ensure_sodium();
  Ed25519KeyPair k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  return k;
}

Ed25519KeyPair ed25519_from_seed(std::span<const std::uint8_t, 32> seed) {
  ensure_sodium();
  Ed25519KeyPair k;
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

std::array<std::uint8_t, 64> ed25519_sign(const Ed25519KeyPair& key, Bytes message) {
  ensure_sodium();
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), key.secret_key.data());
  return sig;
}

bool ed25519_is_curve_point(Bytes pk) {
  if (pk.size() != 32) return false;
  // Fast path: libsodium accepts canonical points of the main subgroup; only the rest (small or
  // mixed order, or no point at all) need the full decoding below.
  ensure_sodium();
  if (crypto_core_ed25519_is_valid_point(pk.data()) == 1) return true;
  // Decode y (little-endian, top bit is the sign of x), then solve x^2 = (y^2 - 1) / (d y^2 + 1).
  std::array<std::uint8_t, 32> be{};
  for (std::size_t i = 0; i < 32; ++i) be[i] = pk[31 - i];
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), d = bn(), u = bn(), v = bn(), y2 = bn(), x2 = bn(), x = bn(), t = bn(), one = bn();
  if (!ctx || !p || !y || !d || !u || !v || !y2 || !x2 || !x || !t || !one) return false;
  // p = 2^255 - 19
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_bin2bn(be.data(), 32, y.get());
  if (BN_cmp(y.get(), p.get()) >= 0) return false;  // non-canonical y
  // d = -121665 / 121666 mod p
  Bn num = bn(), den = bn();
  BN_set_word(num.get(), 121665);
  BN_sub(num.get(), p.get(), num.get());
  BN_set_word(den.get(), 121666);
  if (!BN_mod_inverse(t.get(), den.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(d.get(), num.get(), t.get(), p.get(), ctx.get());

  BN_one(one.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get());
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form
  ERR_set_mark();
  BIGNUM* root = BN_mod_sqrt(x.get(), x2.get(), p.get(), ctx.get());
  ERR_pop_to_mark();
  if (!root) return false;
  // BN_mod_sqrt may return a wrong root for non-residues on some versions; check it.
  BN_mod_sqr(t.get(), x.get(), p.get(), ctx.get());
  return BN_cmp(t.get(), x2.get()) == 0;
}

VerifyResult ed25519_verify(Bytes public_key, Bytes signature, Bytes message) {
  ensure_sodium();
  if (!ed25519_is_curve_point(public_key)) return VerifyResult::BadPublicKey;
  if (signature.size() != crypto_sign_BYTES) return VerifyResult::BadSignature;
  // libsodium refuses small-order keys and R, non-canonical S and R, and compares R exactly.
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) != 0) {
    return VerifyResult::BadSignature;
  }
  return VerifyResult::Ok;
}

}  // namespace tovelo_common::crypto
