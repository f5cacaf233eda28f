/*
 * Signing and verifying both build their message with signed_message, so the two sides agree byte
 * for byte on what is covered. The caller of sign supplies a digest, normally from
 * hash_executable, while verify computes its own from the open file. read_signature only parses
 * the text; the algorithm, team, lengths and digest are judged in verify.
 */
#include "helper/codesign/codesign.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "common/encoding/base64.hpp"
#include "common/fs/unique_fd.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/signing/signing.hpp"

namespace tovelo_helper::codesign {

namespace json = tovelo_common::json;
namespace crypto = tovelo_common::crypto;

std::string signed_message(std::string_view team_id, std::string_view exe_sha256) {
  std::string m("tovelo code signature v1");
  // The zero bytes mark where each part ends. Without them team "ab" with "c" and team "a" with
  // "bc" would give the same message. Changing any byte here makes existing signatures fail.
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
        // The value must still be consumed, or the reader would not stand at the next key.
        rd.skip_value();
      } else if (*key == "algorithm") {
        s.algorithm = rd.read_string();
      } else if (*key == "team_id") {
        s.team_id = rd.read_string();
      } else if (*key == "exe_sha256") {
        s.exe_sha256 = rd.read_string();
      } else {
        // This branch takes whatever name is left, so a field added to the list above needs a
        // branch of its own before it.
        s.signature = rd.read_string();
      }
    }
    f.require({"algorithm", "team_id", "exe_sha256", "signature"});
    return s;
  });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

std::expected<std::string, std::string> hash_executable(int fd, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(tovelo_common::fs::system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto too_large = [&] { return std::unexpected(fmt::format("larger than {} bytes", max_bytes)); };
  // A cheap early refusal from the reported size. A file of exactly max_bytes passes; one byte
  // more does not.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  crypto::Sha256Stream hash;
  std::vector<std::uint8_t> buf(1 << 20);
  // Both the offset of the next read and the count of bytes so far. A short read is therefore
  // harmless: the next pread continues where it ended.
  std::uint64_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(tovelo_common::fs::system_text(errno));
    // The end is where pread finds it, not the size reported earlier; an empty file gives the
    // digest of no bytes.
    if (n == 0) break;
    at += static_cast<std::uint64_t>(n);
    // The file may have grown since its status was read.
    if (at > max_bytes) return too_large();
    hash.update(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)));
  }
  return tovelo_common::encoding::hex_lower(hash.finish());
}

CodeSignature sign(std::string_view team_id, std::string_view exe_sha256, const crypto::Ed25519KeyPair& key) {
  CodeSignature sig{"ed25519", std::string(team_id), std::string(exe_sha256), ""};
  // The digest goes in as text, exactly as given. It must be lower-case hex, because verify
  // compares it with hex_lower output.
  const auto s = crypto::ed25519_sign(key, crypto::bytes_of(signed_message(team_id, exe_sha256)));
  sig.signature = tovelo_common::encoding::base64_encode(std::span<const std::uint8_t>(s));
  return sig;
}

Verification verify(int exe_fd, std::string_view signature_text, std::string_view team_key_set) {
  // Each failure returns this same NotSigned value with an empty team id, so callers cannot tell a
  // malformed signature from a wrong one.
  Verification no{};
  auto sig = read_signature(signature_text);
  if (!sig || sig->algorithm != "ed25519") return no;
  auto keys = tovelo_common::signing::read_key_set(team_key_set);
  if (!keys) return no;
  // The team named in the text merely selects a key; the name is proved later, as it is part of
  // the signed message.
  auto key = keys->find(sig->team_id);
  if (key == keys->end()) return no;
  auto public_key = tovelo_common::encoding::base64_decode(key->second);
  auto signature = tovelo_common::encoding::base64_decode(sig->signature);
  // An Ed25519 public key has 32 bytes and a signature 64; other lengths stop here, before the
  // executable is read.
  if (!public_key || public_key->size() != 32 || !signature || signature->size() != 64) return no;
  // Only a signature that could be valid costs a pass over the executable.
  auto hash = hash_executable(exe_fd);
  if (!hash || *hash != sig->exe_sha256) return no;
  const std::string message = signed_message(sig->team_id, *hash);
  if (crypto::ed25519_verify(*public_key, *signature, crypto::bytes_of(message)) != crypto::VerifyResult::Ok) return no;
  return Verification{Verdict::Valid, sig->team_id};
}

}  // namespace tovelo_helper::codesign
