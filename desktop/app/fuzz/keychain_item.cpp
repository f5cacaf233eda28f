// Reads arbitrary bytes as the keychain item's text. An item that reads must write back to a text
// that reads as the same item.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/core/auth/stored.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto item = core::auth::read_item(text);
  if (!item) return 0;
  const std::string written = core::auth::write_item(*item);
  auto back = core::auth::read_item(written);
  if (!back || !(*back == *item)) std::abort();
  return 0;
}
