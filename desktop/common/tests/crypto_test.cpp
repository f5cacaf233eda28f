/*
 * Checks the hashing, signature and text decoding helpers against published vectors and against
 * inputs they must refuse. Expected bytes are written as hex and turned into vectors by unhex. The
 * signature tests tell apart two refusals, a key that is malformed and a signature that does not
 * hold, so the order in which the verifier judges its inputs is part of what is fixed here. The
 * decoders differ in temper: base64 refuses bad input, while percent decoding keeps it as written.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/encoding/percent.hpp"

namespace crypto = tovelo_common::crypto;
namespace encoding = tovelo_common::encoding;

namespace {

// Takes two digits at a time, so "af82" gives 0xaf, 0x82 and an empty string gives an empty
// vector. Comparing i + 1 with the size, rather than i with size - 1, avoids unsigned wraparound
// on empty input.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

TEST(Base64Test, StrictDecoding) {
  EXPECT_EQ(encoding::base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encoding::base64_encode(std::string_view("fo")), "Zm8=");
  auto ok = encoding::base64_decode("Zm8=");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "fo");
  // Empty text is valid and decodes to no bytes, so the result must hold a value even though that
  // value is empty.
  EXPECT_TRUE(encoding::base64_decode(""));
  // The rows cover missing or short padding, a lone symbol, the URL alphabet, data after padding
  // and a space. "Zm9=" and "Zh==" have the right shape but leave non-zero bits unused: 9 stands
  // for 61, binary 111101, whose last two bits belong to no byte, whereas 8 is 60 and ends in 00.
  for (const char* bad : {"Zm8", "Zm9=", "Zg=", "Zh==", "Z===", "Zm-v", "Zm8=Zm8=", "Zm 8="}) {
    EXPECT_FALSE(encoding::base64_decode(bad)) << bad;
  }
}

TEST(Sha256Test, HexDigest) {
  EXPECT_EQ(crypto::sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input has a digest of its own and is no error.
  EXPECT_EQ(crypto::sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Blake2bTest, Rfc7693Vector) {
  const auto d = crypto::blake2b_512(crypto::bytes_of("abc"));
  // Copied into a vector because unhex returns one and the two sides need the same type.
  EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.end()),
            unhex("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                  "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
}

// The messages are zero, one and two bytes long, so the empty message is covered too.
TEST(Ed25519Test, Rfc8032Vectors) {
  struct Vector {
    const char* pk;
    const char* msg;
    const char* sig;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    // All three are plain byte vectors, so the compiler would not notice swapped arguments: the
    // order is key, signature, message.
    auto pk = unhex(v.pk), msg = unhex(v.msg), sig = unhex(v.sig);
    EXPECT_EQ(crypto::ed25519_verify(pk, sig, msg), crypto::VerifyResult::Ok) << v.pk;
    // Byte 10 lies in R, the first half of the signature, so S stays in range and the refusal
    // comes from the altered R.
    sig[10] ^= 1;
    EXPECT_EQ(crypto::ed25519_verify(pk, sig, msg), crypto::VerifyResult::BadSignature) << v.pk;
  }
}

TEST(Ed25519Test, KeyAndSignatureEdgeCases) {
  auto key = crypto::ed25519_generate();
  std::string msg = "catalog bytes";
  auto sig = crypto::ed25519_sign(key, crypto::bytes_of(msg));
  EXPECT_EQ(crypto::ed25519_verify(key.public_key, sig, crypto::bytes_of(msg)), crypto::VerifyResult::Ok);

  // One byte short and one byte long: a wrong length is a fault of the key, and the spare zero is
  // not quietly ignored.
  std::vector<std::uint8_t> short_key(key.public_key.begin(), key.public_key.end() - 1);
  std::vector<std::uint8_t> long_key(key.public_key.begin(), key.public_key.end());
  long_key.push_back(0);
  EXPECT_EQ(crypto::ed25519_verify(short_key, sig, crypto::bytes_of(msg)), crypto::VerifyResult::BadPublicKey);
  EXPECT_EQ(crypto::ed25519_verify(long_key, sig, crypto::bytes_of(msg)), crypto::VerifyResult::BadPublicKey);

  // y = 2 has no x on the curve: not a point at all.
  std::vector<std::uint8_t> not_point(32, 0);
  // Keys are little-endian, so setting byte 0 gives y = 2.
  not_point[0] = 2;
  EXPECT_FALSE(crypto::ed25519_is_curve_point(not_point));
  EXPECT_EQ(crypto::ed25519_verify(not_point, sig, crypto::bytes_of(msg)), crypto::VerifyResult::BadPublicKey);
  // y >= p is not a canonical encoding.
  auto non_canonical = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_EQ(crypto::ed25519_verify(non_canonical, sig, crypto::bytes_of(msg)), crypto::VerifyResult::BadPublicKey);

  // Small-order points decode, so they fail as signatures, not as keys.
  for (const char* small : {"0100000000000000000000000000000000000000000000000000000000000000",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                            "0000000000000000000000000000000000000000000000000000000000000000",
                            "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                            "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"}) {
    auto pk = unhex(small);
    // Both checks are needed: the first shows that the key decodes, so BadSignature below cannot
    // be a disguised key fault.
    EXPECT_TRUE(crypto::ed25519_is_curve_point(pk)) << small;
    EXPECT_EQ(crypto::ed25519_verify(pk, sig, crypto::bytes_of(msg)), crypto::VerifyResult::BadSignature) << small;
  }

  // S at or above the group order is refused.
  auto high_s = sig;
  // The group order L in little-endian bytes, the same layout as S in the second half of the
  // signature.
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // S + L verifies mathematically but is not canonical.
  unsigned carry = 0;
  // Adds from the lowest byte up. For example 0xff + 0xed is 0x1ec, which stores 0xec and carries
  // 1. S is below L, so the sum stays under 2L and fits in the 32 bytes with no carry left over.
  for (int i = 0; i < 32; ++i) {
    unsigned s = high_s[32 + static_cast<std::size_t>(i)] + order[i] + carry;
    high_s[32 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  EXPECT_EQ(crypto::ed25519_verify(key.public_key, high_s, crypto::bytes_of(msg)), crypto::VerifyResult::BadSignature);
}

// Hex digits of either case are decoded, and a percent sign without two hex digits after it stays
// as it is. In "%%41" the first sign is kept and reading resumes at the very next byte, which
// gives "%A". Three escapes may together form one UTF-8 character.
TEST(PercentDecodeTest, EscapesAndWhatIsKeptAsWritten) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a%20b", "a b"},        {"%41%62c", "Abc"},  {"end%41", "endA"},  // an escape at the very end
      {"%2Fx%2f", "/x/"},      {"%zz", "%zz"},       {"%4", "%4"},        {"%", "%"},
      {"%%41", "%A"},          {"100%", "100%"},     {"%e2%80%a6", "\xe2\x80\xa6"}, {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(encoding::percent_decode(in), out) << in;
}
