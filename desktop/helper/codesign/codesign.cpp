#include "helper/codesign/codesign.hpp"

#include <map>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tovelo_helper::codesign {

namespace json = tovelo_common::json;
namespace crypto = tovelo_common::crypto;

std::string signed_message(std::string_view team_id, std::string_view exe_sha256) {
  std::string m("tovelo code signature v1");
  m.push_back('\0');
  m.append(team_id);
  m.push_back('\0');
  m.append(exe_sha256);
  return m;
}

std::string write_signature(const CodeSignature& sig) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("algorithm", sig.algorithm)
      .field("team_id", sig.team_id)
      .field("exe_sha256", sig.exe_sha256)
      .field("signature", sig.signature);
  w.end();
  out.push_back('\n');
  return out;
}

std::expected<CodeSignature, std::string> read_signature(std::string_view text) {
  auto r = json::read(text, [](json::Reader& rd) {
    CodeSignature s;
    rd.begin_object("struct CodeSignature");
    json::ObjectFields f(rd, {"algorithm", "team_id", "exe_sha256", "signature"});
    while (auto key = rd.next_key()) {
      if (!f.take(*key)) {
        rd.skip_value();
      } else if (*key == "algorithm") {
        s.algorithm = rd.read_string();
      } else if (*key == "team_id") {
        s.team_id = rd.read_string();
      } else if (*key == "exe_sha256") {
        s.exe_sha256 = rd.read_string();
      } else {
        s.signature = rd.read_string();
      }
    }
    f.require({"algorithm", "team_id", "exe_sha256", "signature"});
    return s;
  });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

Verification verify(std::string_view exe_bytes, std::string_view signature_text, std::string_view team_key_set) {
  Verification no{};
  auto sig = read_signature(signature_text);
  if (!sig || sig->algorithm != "ed25519") return no;
  auto keys = json::read(team_key_set, [](json::Reader& rd) {
    std::map<std::string, std::string> m;
    rd.begin_object("a map");
    while (auto key = rd.next_key()) m.insert_or_assign(std::move(*key), rd.read_string());
    return m;
  });
  if (!keys) return no;
  auto key = keys->find(sig->team_id);
  if (key == keys->end()) return no;
  const std::string hash = crypto::sha256_hex(exe_bytes);
  if (hash != sig->exe_sha256) return no;
  auto public_key = tovelo_common::encoding::base64_decode(key->second);
  auto signature = tovelo_common::encoding::base64_decode(sig->signature);
  if (!public_key || public_key->size() != 32 || !signature || signature->size() != 64) return no;
  const std::string message = signed_message(sig->team_id, hash);
  if (crypto::ed25519_verify(*public_key, *signature, crypto::bytes_of(message)) != crypto::VerifyResult::Ok) return no;
  return Verification{Verdict::Valid, sig->team_id};
}

}  // namespace tovelo_helper::codesign
