#pragma once
// The app's own user-interface texts in its six languages.
//
// Every table holds the same message at the same index, so a caller picks an index once and
// gets the text of whichever language is current. The tables are constant data; callers copy
// the texts they use and never change a table.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace core::words {

inline constexpr std::size_t COUNT = 139;

// One language's table: 139 UTF-8 texts addressed by index 0 to 138. Placeholders are "{0}".
struct Words {
  std::array<std::string_view, COUNT> texts;

  constexpr std::string_view operator[](std::size_t index) const { return texts[index]; }
  static constexpr std::size_t size() { return COUNT; }
};

extern const Words ENGLISH;
extern const Words GERMAN;
extern const Words FRENCH;
extern const Words SPANISH;
extern const Words ITALIAN;
extern const Words PORTUGUESE;

// The table of a language code: "de", "fr", "es", "it", "pt" have their own, every other code
// (including "en") gets the English one.
const Words& for_code(std::string_view code);

// The table of the current UI language (core::language::now). Lives as long as the process.
const Words& now();

// A copy of `text` in which, for each argument i in ascending order, every "{i}" is replaced by
// the argument. Later arguments are filled into the growing result, so a placeholder of a later
// argument inside an earlier argument's text is filled too. Placeholders without an argument
// stay as written.
std::string fill(std::string_view text, std::span<const std::string_view> args);
std::string fill(std::string_view text, std::span<const std::string> args);
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace core::words
