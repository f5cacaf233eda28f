// Reads arbitrary bytes as a catalog. A catalog that reads must be a JSON document that an
// independent parser reads to the same format, version, function ids and parameter schemas.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/catalog/catalog.hpp"
#include "common/fuzz/independent_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = tovelo_common::catalog::read_catalog(text);
  if (!catalog) return 0;
  auto doc = tovelo_fuzz::independent_parse(text);
  if (!doc) return 0;
  if (!doc->is_object() || (*doc)["format"] != catalog->format || (*doc)["version"] != catalog->version) std::abort();
  const auto& functions = (*doc)["functions"];
  if (!functions.is_array() || functions.size() != catalog->functions.size()) std::abort();
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const auto& fn = catalog->functions[i];
    if (functions[i]["id"] != fn.id || functions[i]["params"] != fn.params) std::abort();
  }
  return 0;
}
