// Reads arbitrary bytes as a stored list of entries. A list that reads must write back to a text
// that reads as the same list.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/core/session/entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = core::session::read_entries(text);
  if (!list) return 0;
  const std::string written = core::session::entries_to_json(*list);
  auto back = core::session::read_entries(written);
  if (!back || !(*back == *list)) std::abort();
  return 0;
}
