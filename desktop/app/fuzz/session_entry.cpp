// Reads arbitrary bytes as a stored list of entries. A list that reads must be a JSON array of
// as many elements for an independent parser, and must write back to a text that reads as the
// same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/session/entry.hpp"
#include "common/fuzz/independent_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = core::session::read_entries(text);
  if (!list) return 0;
  if (auto doc = tovelo_fuzz::independent_parse(text); doc && (!doc->is_array() || doc->size() != list->size())) {
    std::abort();
  }
  const std::string written = core::session::entries_to_json(*list);
  auto back = core::session::read_entries(written);
  if (!back || !(*back == *list)) std::abort();
  return 0;
}
