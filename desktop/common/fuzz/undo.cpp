// Reads arbitrary bytes as a catalog function's undo section. A section that reads must write
// back to a text that reads as the same section.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/catalog/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto undo = tovelo_common::catalog::read_undo(text);
  if (!undo) return 0;
  std::string written;
  tovelo_common::catalog::write_undo(written, *undo);
  auto back = tovelo_common::catalog::read_undo(written);
  if (!back || !(*back == *undo)) std::abort();
  return 0;
}
