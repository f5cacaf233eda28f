#include "common/generated/protocol/words.hpp"

#include <utility>

#include "common/json/writer.hpp"

namespace tovelo_common::generated::protocol::detail {

std::expected<std::size_t, json::ReadError> word_from_value(const json::Value& v,
                                                            std::span<const std::string_view> words) {
  // A value has no text of its own: it is read from its compact text, in its own key order.
  const std::string text = json::to_compact(v);
  return json::read(text, [&](json::Reader& r) { return r.read_unit_variant(words, "variant identifier"); });
}

std::expected<std::size_t, std::string> word_from_str(std::string_view word, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(json::unknown_variant(word, words));
}

}  // namespace tovelo_common::generated::protocol::detail
