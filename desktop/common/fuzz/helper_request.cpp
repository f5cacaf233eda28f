// Reads arbitrary bytes as an admin helper request. A request that reads must write back to a
// text that reads as the same request, and that text must be one line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/helper_protocol/helper_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = tovelo_common::helper_protocol::read_helper_request(text);
  if (!request) return 0;
  const std::string written = tovelo_common::helper_protocol::write_helper_request(*request);
  if (written.find('\n') != std::string::npos) std::abort();
  auto back = tovelo_common::helper_protocol::read_helper_request(written);
  if (!back || !(*back == *request)) std::abort();
  return 0;
}
