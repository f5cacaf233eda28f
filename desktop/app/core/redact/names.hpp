#pragma once
// Finding one private name in a free text as a whole word, under its case and apostrophe rules.

#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/redact/regex.hpp"

namespace core::redact {

// The name's bytes, searched case-sensitively in the text.
struct ExactForm {
  std::string name;
};
// The name in ASCII lower case, searched in the lowered text.
struct FoldedForm {
  std::string lowered;
};
// The name split at every apostrophe (empty pieces kept); any apostrophe joins two pieces.
struct PiecesForm {
  bool lowered = false;
  std::vector<std::string> pieces;
};
// A case-insensitive expression (Unicode case folding) that matches the name literally.
struct PatternForm {
  Regex regex;
};

struct NamePattern {
  std::variant<ExactForm, FoldedForm, PiecesForm, PatternForm> form;
};

extern const std::array<std::string_view, 375> COMMON_NAME_WORDS;

std::optional<NamePattern> name_pattern(std::string_view name, bool distinctive);

// Occurrences of the name as (start, end) byte offsets into `text`, ascending and apart.
// `lowered` is the ASCII-lowercased copy of `text`. Fails only when the expression engine does.
Searched<std::vector<Span>> find_name(const NamePattern& pattern, std::string_view text, std::string_view lowered,
                            bool trailing_digits);

// Which pairs of adjacent bytes (in a short text: which bytes) an ASCII-lowercased text holds. A
// name that needs one the text lacks cannot occur in it, so its search is skipped; the matches
// found stay the same.
class PairIndex {
 public:
  explicit PairIndex(std::string_view lowered);
  bool may_occur(const NamePattern& pattern) const;

 private:
  bool holds_all(std::string_view piece, bool lower) const;
  bool pairs_;
  std::vector<std::uint8_t> seen_;
};

bool is_common_name(std::string_view name);
bool joins_word(char32_t inside, char32_t outside);

std::string char_pattern(char32_t c);
std::string literal_pattern(std::string_view value);
std::optional<Regex> literal_regex(std::string_view value);

// One of the four apostrophe characters.
bool is_apostrophe(char32_t c);

}  // namespace core::redact
