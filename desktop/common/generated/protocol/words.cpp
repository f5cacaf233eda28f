#include "common/generated/protocol/words.hpp"

#include <utility>

#include "common/json/writer.hpp"

namespace tovelo_common::generated::protocol::detail {

std::expected<std::size_t, json::ReadError> word_from_value(const json::Value& v,
                                                            std::span<const std::string_view> words) {
  // The value is read back from its compact text, so the messages are the reader's own.
  const std::string text = json::to_compact(v);
  return json::read(text, [&](json::Reader& r) -> std::size_t {
    if (r.peek() == json::Token::Object) {
      r.begin_object("a word");
      auto key = r.next_key();
      if (!key) r.fail("invalid value: an empty map, expected a map with a single key");
      std::size_t index = words.size();
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == *key) index = i;
      }
      if (index == words.size()) r.fail(json::unknown_variant(*key, words));
      if (!r.take_null()) r.invalid_type("unit variant");
      if (r.next_key()) r.fail("invalid value: a map with several keys, expected a map with a single key");
      return index;
    }
    return r.read_word(words);
  });
}

std::expected<std::size_t, std::string> word_from_str(std::string_view word, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(json::unknown_variant(word, words));
}

}  // namespace tovelo_common::generated::protocol::detail
