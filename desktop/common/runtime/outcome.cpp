/*
 * Limits the depth and size of a run's result and measures how long the run took.
 */
#include "common/runtime/outcome.hpp"

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_common::runtime {

bool storable(const nlohmann::json& result) { return json::within_depth(result, kMaxResultDepth); }

nlohmann::json clip(nlohmann::json result) {
  std::string text = json::to_compact(result);
  // This limit is in bytes but the preview's is in characters, so 3,000 three-byte characters
  // exceed it although the preview could hold them all.
  if (text.size() <= kClipBytes) return result;
  // The writer's output is valid UTF-8, so counting by characters never splits one.
  return nlohmann::json{{"preview", std::string(text::first_chars(text, kPreviewChars))}, {"truncated", true}};
}

std::uint64_t elapsed(std::chrono::steady_clock::time_point start) {
  auto now = std::chrono::steady_clock::now();
  // Otherwise a negative difference would become a huge unsigned number.
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace tovelo_common::runtime
