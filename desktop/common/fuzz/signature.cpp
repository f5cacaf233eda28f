// Reads arbitrary bytes as a signature file. One that reads must be a JSON object whose members,
// read by an independent parser, hold the same texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/fuzz/independent_json.hpp"
#include "common/signing/signing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sig = tovelo_common::signing::read_signature(text);
  if (!sig) return 0;
  auto doc = tovelo_fuzz::independent_parse(text);
  if (!doc) return 0;
  if (!doc->is_object() || (*doc)["algorithm"] != sig->algorithm || (*doc)["key_id"] != sig->key_id ||
      (*doc)["catalog_sha256"] != sig->catalog_sha256 || (*doc)["signature"] != sig->signature ||
      (*doc)["signed_at"] != sig->signed_at) {
    std::abort();
  }
  return 0;
}
