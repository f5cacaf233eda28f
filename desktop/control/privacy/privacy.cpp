/*
 * Rates how private a piece of on-screen text is. Text and names pass through the same
 * normalisation, so they are compared as lower-case code points. Names are searched for in the
 * whole text, while e-mail and hardware addresses are looked for in the pieces between white
 * space. The helpers work on views, so the normalised strings must stay alive while they run.
 */
#include "control/privacy/privacy.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tovelo_control::privacy {

namespace {

using Text = std::u32string;

// Full Unicode lower-casing, curly apostrophes made straight; as code points.
Text normalize(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  s.toLower(icu::Locale::getRoot());
  Text out;
  out.reserve(static_cast<std::size_t>(s.length()));
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    // Moves by one or two UTF-16 units, so a surrogate pair becomes a single code point.
    i += U16_LENGTH(c);
    if (c == 0x2018 || c == 0x2019) c = U'\'';
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_hex(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F'); }

// Strips characters from both ends until one satisfies keep; the inside is left alone, and the
// result may be empty.
template <class Keep>
std::u32string_view trim_by(std::u32string_view s, Keep keep) {
  while (!s.empty() && !keep(s.front())) s.remove_prefix(1);
  while (!s.empty() && !keep(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trim_space(std::u32string_view s) {
  return trim_by(s, [](char32_t c) { return !is_space(c); });
}

std::vector<std::u32string_view> split_space(std::u32string_view s) {
  std::vector<std::u32string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The name occurs in the text with no letter or digit right before or after it.
bool occurs_as_word(std::u32string_view text, std::u32string_view name) {
  name = trim_space(name);
  // Names under three code points never count as words. This also rules out an empty name, with
  // which the search below would not advance.
  if (name.size() < 3) return false;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto at = text.find(name, from);
    if (at == std::u32string_view::npos) return false;
    const bool before_ok = at == 0 || !is_alnum(text[at - 1]);
    const std::size_t end = at + name.size();
    const bool after_ok = end >= text.size() || !is_alnum(text[end]);
    if (before_ok && after_ok) return true;
    // A hit inside a longer word does not end the search: for "rose" in "primrose, rose" the hit
    // at 4 follows a letter, so the search goes on from 8 and accepts the hit at 10.
    from = end;
  }
  return false;
}

// A loose test: something before the first at sign, no full stop right after it, and a full stop
// further on. Brackets, quotes and commas around the piece are stripped first; "x@y" fails for
// want of the full stop.
bool is_email(std::u32string_view piece) {
  piece = trim_by(piece, [](char32_t c) { return is_alnum(c) || c == U'.' || c == U'@' || c == U'_'; });
  // A full stop after the address ends the sentence, not the address.
  while (!piece.empty() && piece.back() == U'.') piece.remove_suffix(1);
  const auto at = piece.find(U'@');
  if (at == std::u32string_view::npos || at == 0) return false;
  if (at + 1 >= piece.size() || piece[at + 1] == U'.') return false;
  return piece.find(U'.', at + 1) != std::u32string_view::npos;
}

// Exactly six parts of two hex digits with one separator throughout. With mixed separators a part
// grows longer than two characters and fails; the size test also guards the indexing.
bool six_hex_pairs(std::u32string_view piece, char32_t sep) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = piece.find(sep, start);
    const auto part = piece.substr(start, end == std::u32string_view::npos ? std::u32string_view::npos : end - start);
    if (part.size() != 2 || !is_hex(part[0]) || !is_hex(part[1])) return false;
    ++parts;
    if (end == std::u32string_view::npos) break;
    start = end + 1;
  }
  return parts == 6;
}

bool is_hardware_address(std::u32string_view piece) {
  piece = trim_by(piece, is_hex);
  return six_hex_pairs(piece, U':') || six_hex_pairs(piece, U'-');
}

}  // namespace

int PrivateNames::find(std::string_view raw) const {
  const Text text = normalize(raw);
  const std::u32string_view trimmed = trim_space(text);
  if (trimmed.empty()) return 0;
  if (full_name) {
    const Text full = normalize(*full_name);
    const std::u32string_view full_trimmed = trim_space(full);
    // Must come before the word search, which would mostly match as well and return 1. Equality
    // has no minimum length, so a two-letter full name is still found when it stands alone.
    if (!full_trimmed.empty() && trimmed == full_trimmed) return 2;
    if (occurs_as_word(text, full)) return 1;
  }
  for (const auto& name : names)
    if (occurs_as_word(text, normalize(name))) return 1;
  const auto pieces = split_space(text);
  if (std::any_of(pieces.begin(), pieces.end(), is_email)) return 1;
  if (std::any_of(pieces.begin(), pieces.end(), is_hardware_address)) return 1;
  return 0;
}

}  // namespace tovelo_control::privacy
