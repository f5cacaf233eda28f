/*
 * Signs a small catalog text with a freshly generated key and checks what verification makes of
 * the signature file after one part of it is edited. A fixture holds key, text and parsed
 * signature JSON; the tests edit a copy or the fixture itself, serialize it again and compare one
 * string, either "ok:" plus the key id or the error text. The exact texts matter, because they
 * show which check rejected the input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/encoding/base64.hpp"
#include "common/signing/signing.hpp"
#include "signer/signer.hpp"

namespace signing = tovelo_common::signing;
using nlohmann::json;

namespace {

// Member order matters: sig is computed from data and key, so both must be declared, and so
// initialized, before it.
struct Signed {
  tovelo_tools::SigningKey key = tovelo_tools::SigningKey::generate("dev");
  std::string data = "{\"format\":1}\n";
  json sig = json::parse(tovelo_tools::signature_file(data, key, "2026-01-01T00:00:00Z"));

  // Serializes sig again on each call, so a test's edits to it take effect.
  std::string verify() const { return verify_with(sig.dump(), key.key_set()); }
  std::string verify_with(const std::string& sig_text, const std::string& key_set) const {
    auto r = signing::verify_catalog_signature(data, sig_text, key_set);
    return r ? "ok:" + *r : r.error().text();
  }
};

}  // namespace

TEST(SigningTest, SignatureFileReading) {
  Signed s;
  EXPECT_EQ(s.verify(), "ok:dev");
  s.sig["extra"] = {1, 2};
  EXPECT_EQ(s.verify(), "ok:dev");
  s.sig["signed_at"] = "later";  // not covered by the signature
  EXPECT_EQ(s.verify(), "ok:dev");
  // The array form is read by position, with "t" standing in the place of signed_at.
  auto arr = json::array({s.sig["algorithm"], s.sig["key_id"], s.sig["catalog_sha256"], s.sig["signature"], "t"});
  EXPECT_EQ(s.verify_with(arr.dump(), s.key.key_set()), "ok:dev");
  // The reported column equals the text's length, which is the closing brace where the missing
  // member is noticed.
  s.sig.erase("signed_at");
  EXPECT_EQ(s.verify(), "the signature file is not valid JSON: missing field `signed_at` at line 1 column " +
                            std::to_string(s.sig.dump().size()));
  std::string full = Signed{}.sig.dump();
  EXPECT_EQ(Signed{}.verify_with(full + " x", s.key.key_set()),
            "the signature file is not valid JSON: trailing characters at line 1 column " + std::to_string(full.size() + 2));
}

TEST(SigningTest, CheckOrderAndTexts) {
  Signed s;
  auto with = [&](const char* member, json v) {
    json copy = s.sig;
    copy[member] = std::move(v);
    return copy.dump();
  };
  const std::string ks = s.key.key_set();
  std::string upper = s.sig["catalog_sha256"];
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(s.verify_with(with("catalog_sha256", upper), ks), "catalog.json has changed since it was signed");
  EXPECT_EQ(s.verify_with(with("algorithm", "Ed25519"), ks), "unsupported algorithm \"Ed25519\"");
  EXPECT_EQ(s.verify_with(s.sig.dump(), "{}"), "unknown key id \"dev\"");
  EXPECT_EQ(s.verify_with(s.sig.dump(), ks + " x"), "the signature file is not valid JSON: trailing characters at line 1 column " +
                                                        std::to_string(ks.size() + 2));
  std::string sig_text = s.sig["signature"];
  // Padded base64 turns 64 bytes into 88 characters, so keeping 86 drops the two "=" signs.
  EXPECT_EQ(s.verify_with(with("signature", sig_text.substr(0, 86)), ks), "the signature does not match");
  std::vector<std::uint8_t> b63(63, 1), b65(65, 1);
  EXPECT_EQ(s.verify_with(with("signature", tovelo_common::encoding::base64_encode(b63)), ks), "the signature does not match");
  EXPECT_EQ(s.verify_with(with("signature", tovelo_common::encoding::base64_encode(b65)), ks), "the signature does not match");

  auto keyset_of = [](std::vector<std::uint8_t> pk) {
    return json{{"dev", tovelo_common::encoding::base64_encode(pk)}}.dump();
  };
  std::vector<std::uint8_t> k31(31, 9), k33(33, 9), not_point(32, 0), small(32, 0);
  // Read as a little-endian y coordinate of 2, this has the right length but is no curve point.
  not_point[0] = 2;
  // y = 1 is the neutral element: it decodes as a point, so the refusal comes at the signature
  // step.
  small[0] = 1;
  EXPECT_EQ(s.verify_with(s.sig.dump(), keyset_of(k31)), "bad public key \"dev\"");
  EXPECT_EQ(s.verify_with(s.sig.dump(), keyset_of(k33)), "bad public key \"dev\"");
  EXPECT_EQ(s.verify_with(s.sig.dump(), keyset_of(not_point)), "bad public key \"dev\"");
  EXPECT_EQ(s.verify_with(s.sig.dump(), keyset_of(small)), "the signature does not match");

  // The first failing step decides.
  json both = s.sig;
  both["algorithm"] = "rsa";
  both["key_id"] = "other";
  EXPECT_EQ(s.verify_with(both.dump(), ks), "unsupported algorithm \"rsa\"");
  Signed changed;
  changed.data += "\n";
  json absent = changed.sig;
  absent["key_id"] = "other";
  EXPECT_EQ(changed.verify_with(absent.dump(), changed.key.key_set()), "unknown key id \"other\"");
  EXPECT_EQ(changed.verify(), "catalog.json has changed since it was signed");
  // Here both digest and key are wrong and the digest is reported, so the key is decoded only
  // after the digest matches.
  EXPECT_EQ(changed.verify_with(changed.sig.dump(), keyset_of(k31)), "catalog.json has changed since it was signed");
}
