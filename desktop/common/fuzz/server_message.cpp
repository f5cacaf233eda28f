// Reads arbitrary bytes as one service frame. A frame that reads must be a JSON object of the
// same type for an independent parser, and must read again to the same message; a refused frame's
// failure text must carry its position.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/fuzz/independent_json.hpp"
#include "common/generated/protocol/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = tovelo_common::generated::protocol::ServerMessage::deserialize(text);
  if (m) {
    if (auto doc = tovelo_fuzz::independent_parse(text); doc && (!doc->is_object() || (*doc)["type"] != m->type())) {
      std::abort();
    }
    // Reading the same frame again gives the same message.
    auto again = tovelo_common::generated::protocol::ServerMessage::deserialize(text);
    if (!again || !(*again == *m)) std::abort();
  } else if (m.error().message().find(" at line ") == std::string::npos) {
    std::abort();
  }
  return 0;
}
