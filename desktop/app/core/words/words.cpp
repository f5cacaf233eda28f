/*
 * Picks the text table for a language code and fills numbered placeholders into its texts; the
 * public `fill` overloads share one template.
 */
#include "app/core/words/words.hpp"

#include "app/core/language/language.hpp"

namespace core::words {

// Only the exact lower-case code matches: "DE" and "de-DE" both get English.
const Words& for_code(std::string_view code) {
  if (code.size() == 2) {
    if (code == "de") return GERMAN;
    if (code == "fr") return FRENCH;
    if (code == "es") return SPANISH;
    if (code == "it") return ITALIAN;
    if (code == "pt") return PORTUGUESE;
  }
  return ENGLISH;
}

// Looks the language up on each call, so a reference kept by a caller stays with the earlier
// language.
const Words& now() { return for_code(core::language::now()); }

namespace {

// `placeholder` must not be empty, because an empty one matches at every position.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = text.find(placeholder);
  while (at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    // Continue after the inserted value: an argument is never scanned for its own placeholder.
    at = text.find(placeholder, at + value.size());
  }
}

// "{0} of {1}" with "3" and "5" becomes "3 of 5".
template <typename Args>
std::string fill_all(std::string_view text, const Args& args) {
  std::string out(text);
  std::size_t i = 0;
  for (const auto& arg : args) {
    replace_all(out, "{" + std::to_string(i) + "}", std::string_view(arg));
    ++i;
  }
  return out;
}

}  // namespace

std::string fill(std::string_view text, std::span<const std::string_view> args) {
  return fill_all(text, args);
}

std::string fill(std::string_view text, std::span<const std::string> args) {
  return fill_all(text, args);
}

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  return fill_all(text, args);
}

}  // namespace core::words
