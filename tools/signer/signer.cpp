/*
 * Creates, stores and reloads Ed25519 keys and produces detached signatures as small JSON texts. A
 * secret key file holds an id and a seed, and loading rebuilds the key pair from that seed.
 * Catalog signing and single-file signing share signature_file, so their output has one format.
 * Failures to read, parse or write come back as error text for the caller to print.
 */
#include "signer/signer.hpp"

#include <sys/stat.h>

#include <ctime>

#include <fmt/format.h>

#include "common/encoding/base64.hpp"
#include "common/fs/files.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tovelo_tools {

namespace crypto = tovelo_common::crypto;
namespace encoding = tovelo_common::encoding;
namespace json = tovelo_common::json;

SigningKey SigningKey::generate(std::string key_id) { return SigningKey{std::move(key_id), crypto::ed25519_generate()}; }

std::string SigningKey::public_key_base64() const { return encoding::base64_encode(pair.public_key); }

std::string SigningKey::key_set() const {
  std::string out;
  json::ObjectWriter w(out);
  w.field(key_id, public_key_base64());
  w.end();
  return out;
}

std::string SigningKey::secret_file_text() const {
  std::string out;
  json::ObjectWriter w(out);
  w.field("key_id", key_id);
  // The first 32 bytes are the seed that from_secret_file_text later passes to ed25519_from_seed,
  // so the two must change together.
  w.field("seed", encoding::base64_encode(std::span(pair.secret_key.data(), 32)));
  w.end();
  out.push_back('\n');
  return out;
}

std::expected<SigningKey, std::string> SigningKey::from_secret_file_text(std::string_view text) {
  auto parsed = json::read(text, [](json::Reader& r) {
    r.begin_object("struct SecretKey");
    json::ObjectFields f(r, {"key_id", "seed"});
    std::string id, seed;
    while (auto k = r.next_key()) {
      if (!f.take(*k)) {
        // An unknown field's value must still be consumed before the next key can be read.
        r.skip_value();
      } else if (*k == "key_id") {
        id = r.read_string();
      } else {
        seed = r.read_string();
      }
    }
    f.require({"key_id", "seed"});
    return std::pair{id, seed};
  });
  if (!parsed) return std::unexpected(parsed.error().message());
  auto seed = encoding::base64_decode(parsed->second);
  // Checked before the copy below, which fills a fixed 32-byte array: a longer seed would run past
  // its end.
  if (!seed || seed->size() != 32) return std::unexpected(std::string("the seed is not 32 bytes of Base64"));
  std::array<std::uint8_t, 32> s{};
  std::copy(seed->begin(), seed->end(), s.begin());
  return SigningKey{parsed->first, crypto::ed25519_from_seed(s)};
}

std::string signature_file(std::string_view data, const SigningKey& key, std::string_view signed_at) {
  // Signs the data itself, not its hash. The key id and time are only written beside the
  // signature, so another signed_at leaves the signature unchanged.
  auto sig = crypto::ed25519_sign(key.pair, crypto::bytes_of(data));
  std::string out;
  json::ObjectWriter w(out);
  w.field("algorithm", "ed25519");
  w.field("key_id", key.key_id);
  // This name is used for any signed data, UI package manifests included.
  w.field("catalog_sha256", crypto::sha256_hex(data));
  w.field("signature", encoding::base64_encode(sig));
  w.field("signed_at", signed_at);
  w.end();
  out.push_back('\n');
  return out;
}

std::expected<void, std::string> sign_catalog_dir(const std::filesystem::path& dir, const SigningKey& key,
                                                  std::string_view signed_at) {
  auto data = tovelo_common::fs::read_file(dir / "catalog.json");
  if (!data) return std::unexpected(fmt::format("cannot read {}", (dir / "catalog.json").string()));
  return tovelo_common::fs::write_file_atomic(dir / "catalog.sig.json", signature_file(*data, key, signed_at));
}

std::expected<SigningKey, std::string> load_secret_key_file(const std::filesystem::path& path) {
  auto text = tovelo_common::fs::read_file(path);
  if (!text) return std::unexpected(fmt::format("cannot read the secret key file {}", path.string()));
  return SigningKey::from_secret_file_text(*text);
}

std::expected<void, std::string> write_secret_key_file(const std::filesystem::path& path, const SigningKey& key) {
  // Set before writing so the new file never starts out open to group or others. The mask belongs
  // to the whole process, so it is restored before the error check can return.
  const mode_t old_mask = ::umask(077);
  auto w = tovelo_common::fs::write_file_atomic(path, key.secret_file_text());
  ::umask(old_mask);
  if (!w) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), w.error()));
  ::chmod(path.c_str(), 0600);
  return {};
}

// Removes the option and its value, leaving the positional arguments for the caller to count: from
// {"k", "--team", "T"} it returns "T" and leaves {"k"}. Only the first match is taken. A name in
// last place has no value, so it stays in args and the fallback is returned.
std::string take_option(std::vector<std::string>& args, std::string_view name, std::string fallback) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      std::string v = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return v;
    }
  }
  return fallback;
}

std::string utc_now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // UTC is needed because the format ends in a literal Z. The result, such as
  // 2026-01-01T00:00:00Z, is 20 characters and fits the buffer.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tovelo_tools
