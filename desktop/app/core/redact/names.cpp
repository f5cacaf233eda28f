/*
 * Searches text for private names as whole words and judges whether a name is too ordinary to be
 * private. name_pattern picks the cheapest form of search for a name, and find_name walks the
 * candidates of that form, keeping those that joins_word does not find glued to a neighbouring
 * word. PairIndex is a filter built once per text: may_occur can rule a name out before any
 * search. The text comes in twice, as written and lowered, and offsets found in one are used in
 * the other, so both must match in length byte for byte.
 */
#include "app/core/redact/names.hpp"

#include <algorithm>
#include <cstring>

#include "app/core/redact/text_util.hpp"

namespace core::redact {

namespace {

using text::char_at;
using text::char_before;

bool is_word_char(char32_t c) { return c == '_' || text::is_alphanumeric(c); }

struct Range {
  char32_t lo, hi;
};

// Scripts written without spaces between words.
constexpr Range no_space_scripts[] = {
    {0x0E00, 0x0FFF},   {0x1000, 0x109F},   {0x1100, 0x11FF},   {0x1780, 0x17FF}, {0x19E0, 0x19FF},
    {0x2E80, 0x2FDF},   {0x3000, 0x303F},   {0x3040, 0x31FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xA9E0, 0xA9FF},   {0xAA60, 0xAA7F}, {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF},   {0xFF00, 0xFFEF},   {0x16FE0, 0x16FFF}, {0x1B000, 0x1B16F}, {0x20000, 0x3FFFF},
};

// The range from 00C0 also holds the signs × and ÷; joins_word has turned those away through
// is_word_char before it looks here.
constexpr Range latin_letters[] = {
    {'A', 'Z'}, {'a', 'z'}, {0x00C0, 0x024F}, {0x1E00, 0x1EFF}, {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F},
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

// Decodes whole characters, since three of the four apostrophes take more than one byte.
bool has_apostrophe(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = char_at(s, i);
    if (is_apostrophe(c.cp)) return true;
    i += c.len;
  }
  return false;
}

// Gives one piece more than there are apostrophes, and pieces may be empty: "'Ann'" yields "",
// "Ann" and "".
std::vector<std::string> split_at_apostrophes(std::string_view s) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < s.size();) {
    const auto c = char_at(s, i);
    if (is_apostrophe(c.cp)) {
      pieces.emplace_back();
    } else {
      pieces.back().append(s.substr(i, c.len));
    }
    i += c.len;
  }
  return pieces;
}

bool ascii_except_apostrophes(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = char_at(s, i);
    if (c.cp >= 0x80 && !is_apostrophe(c.cp)) return false;
    i += c.len;
  }
  return true;
}

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The result counts from the start of `hay`, not from `from`. The first test keeps the subtraction
// below from wrapping around.
std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  if (!hit) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

// The next candidate [s, e) at or after p, or nothing when the search ends.
Searched<std::optional<Span>> next_candidate(const NamePattern& pattern, std::string_view t, std::string_view l,
                                             std::size_t p) {
  if (const auto* exact = std::get_if<ExactForm>(&pattern.form)) {
    const std::size_t s = find_bytes(t, exact->name, p);
    if (s == std::string_view::npos) return std::nullopt;
    return Span{s, s + exact->name.size()};
  }
  if (const auto* folded = std::get_if<FoldedForm>(&pattern.form)) {
    const std::size_t s = find_bytes(l, folded->lowered, p);
    if (s == std::string_view::npos) return std::nullopt;
    return Span{s, s + folded->lowered.size()};
  }
  // The pieces must follow one another with exactly one apostrophe of any kind between them. The
  // name "Ann's" has the pieces "Ann" and "s"; in "Ann’s Mac" they match 3 + 3 + 1 = 7 bytes, so
  // the span can be longer than the name itself.
  if (const auto* pieces = std::get_if<PiecesForm>(&pattern.form)) {
    const std::string_view hay = pieces->lowered ? l : t;
    while (p < hay.size()) {
      const std::size_t s = find_bytes(hay, pieces->pieces.front(), p);
      if (s == std::string_view::npos) return std::nullopt;
      std::size_t q = s + pieces->pieces.front().size();
      bool all = true;
      for (std::size_t i = 1; i < pieces->pieces.size(); ++i) {
        if (q >= hay.size()) {
          all = false;
          break;
        }
        const auto c = char_at(hay, q);
        if (!is_apostrophe(c.cp)) {
          all = false;
          break;
        }
        q += c.len;
        const std::string& piece = pieces->pieces[i];
        if (hay.compare(q, piece.size(), piece) != 0) {
          all = false;
          break;
        }
        q += piece.size();
      }
      if (all) return Span{s, q};
      if (s >= hay.size()) return std::nullopt;
      // Moves on by one whole character, not past the failed piece, so an overlapping start is
      // still tried.
      p = s + char_at(t, s).len;
    }
    return std::nullopt;
  }
  const auto& regex = std::get<PatternForm>(pattern.form).regex;
  auto m = regex.find(t, p);
  if (!m) return m;
  // An empty match would give find_name nothing to step over, so it ends the search.
  if (!*m || (*m)->first == (*m)->second) return std::nullopt;
  return m;
}

// Expects a lowered, non-empty word; the position is needed only for the pairs at the end.
bool common_word(const std::vector<std::string>& words, std::size_t i) {
  const std::string& w = words[i];
  const std::size_t chars = text::char_count(w);
  // Short numbers.
  bool numeric = true;
  for (std::size_t k = 0; k < w.size();) {
    const auto c = char_at(w, k);
    if (!text::is_numeric(c.cp)) {
      numeric = false;
      break;
    }
    k += c.len;
  }
  // "192" is common, but "2024" with its four digits is not.
  if (numeric && chars <= 3) return true;
  // Catches the "s" that is left over when "Anna's" is split.
  if (chars == 1) return true;
  // Bands and generations: 5ghz, 5g, 6e.
  const auto digits_only = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  const std::string_view sw(w);
  // "2.4ghz" arrives as "2" and "4ghz", and both pass. A bare "ghz" has no digits in front and
  // goes on to the word list.
  if (sw.ends_with("ghz")) {
    if (digits_only(sw.substr(0, sw.size() - 3))) return true;
  } else if (sw.ends_with('g') || sw.ends_with('e')) {
    if (digits_only(sw.substr(0, sw.size() - 1))) return true;
  }
  if (std::binary_search(COMMON_NAME_WORDS.begin(), COMMON_NAME_WORDS.end(), sw)) return true;
  // These two count only after their partner: "pro max" passes, while "max" by itself makes the
  // whole name uncommon.
  if (i > 0 && ((w == "mini" && words[i - 1] == "mac") || (w == "max" && words[i - 1] == "pro"))) return true;
  return false;
}

// `from` must not be empty, or the loop would never end. The search goes on behind the inserted
// text, so a replacement is not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

bool is_apostrophe(char32_t c) { return c == 0x27 || c == 0x2019 || c == 0x2018 || c == 0x02BC; }

// Tells whether two neighbouring characters belong to one word. 'r' and '2' join, and so do two
// Cyrillic letters, but a Latin and a Cyrillic letter do not. The test for scripts without spaces
// comes before the one for digits, so a name directly followed by Japanese text, or by a
// full-width digit, still ends there.
bool joins_word(char32_t a, char32_t b) {
  if (!is_word_char(a) || !is_word_char(b)) return false;
  if (in_ranges(no_space_scripts, a) || in_ranges(no_space_scripts, b)) return false;
  if (text::is_numeric(a) || text::is_numeric(b) || a == '_' || b == '_') return true;
  return in_ranges(latin_letters, a) == in_ranges(latin_letters, b);
}

std::string char_pattern(char32_t c) {
  if (is_apostrophe(c)) return "['\u2019\u2018\u02BC]";
  std::string out;
  // strchr also finds the terminator of its string, so without the last test a zero character
  // would get a backslash.
  if (c < 0x80 && std::strchr("\\.+*?()|[]{}^$#&-~", static_cast<int>(c)) != nullptr && c != 0) out += '\\';
  text::append_utf8(out, c);
  return out;
}

std::string literal_pattern(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size();) {
    const auto c = char_at(value, i);
    if (c.cp == 0) {
      // A NUL byte stands for itself through an escape, so the pattern text stays NUL-free.
      out += "\\x{0}";
    } else {
      out += char_pattern(c.cp);
    }
    i += c.len;
  }
  return out;
}

// An empty value has no expression, since it would match everywhere.
std::optional<Regex> literal_regex(std::string_view value) {
  if (value.empty()) return std::nullopt;
  return Regex::compile(literal_pattern(value), {.caseless = true, .ucp = false});
}

// A name that is not distinctive is searched with its exact case; a distinctive one is searched in
// any case. ASCII names can do that on the lowered text with a plain byte search, and only names
// with other letters need a regular expression.
std::optional<NamePattern> name_pattern(std::string_view name, bool distinctive) {
  if (name.empty()) return std::nullopt;
  if (has_apostrophe(name)) {
    if (!distinctive) return NamePattern{PiecesForm{false, split_at_apostrophes(name)}};
    if (ascii_except_apostrophes(name)) {
      auto pieces = split_at_apostrophes(name);
      for (auto& piece : pieces) piece = text::ascii_lower(piece);
      return NamePattern{PiecesForm{true, std::move(pieces)}};
    }
  }
  // A distinctive name with both an apostrophe and a non-ASCII letter, such as "José's", falls
  // through to the expression at the end, where char_pattern accepts each kind of apostrophe.
  if (!distinctive) return NamePattern{ExactForm{std::string(name)}};
  if (all_ascii(name)) return NamePattern{FoldedForm{text::ascii_lower(name)}};
  auto regex = literal_regex(name);
  if (!regex) return std::nullopt;
  return NamePattern{PatternForm{std::move(*regex)}};
}

// Returns spans in text order without overlaps. With trailing_digits, the name "printer" is also
// found in "printer2", and the span still ends before the digit.
Searched<std::vector<Span>> find_name(const NamePattern& pattern, std::string_view t, std::string_view l,
                                      bool trailing_digits) {
  std::vector<Span> out;
  std::size_t p = 0;
  while (p <= t.size()) {
    const auto cand = next_candidate(pattern, t, l, p);
    if (!cand) return std::unexpected(cand.error());
    if (!*cand) break;
    const auto [s, e] = **cand;
    const auto first = char_at(t, s);
    // At offset 0 there is no character before the candidate, so nothing can join it.
    const bool before = s > 0 && joins_word(first.cp, char_before(t, s).cp);
    bool accept;
    if (e >= t.size()) {
      accept = !before;
    } else {
      const char32_t next = char_at(t, e).cp;
      if (trailing_digits && (text::is_numeric(next) || next == '_')) {
        accept = !before;
      } else {
        accept = !before && !joins_word(char_before(t, e).cp, next);
      }
    }
    if (accept) {
      out.emplace_back(s, e);
      if (e >= t.size()) break;
      // After a hit the search resumes at its end; after a rejection, one character past its
      // start, because a valid hit may begin inside the rejected one.
      p = e;
    } else {
      p = s + first.len;
      if (p >= t.size()) break;
    }
  }
  return out;
}

namespace {
// Exact for pairs of ASCII bytes, shared slots for the rest; a shared slot can only let a search
// run that was not needed. The table stays small enough for the first-level cache.
inline unsigned pair_slot(unsigned a, unsigned b) { return ((a << 7) ^ b) & 0x3FFF; }
}  // namespace

PairIndex::PairIndex(std::string_view lowered)
    : pairs_(lowered.size() >= 1024), seen_(pairs_ ? 0x4000 : 256, 0) {
  // Plain byte stores: no read-modify-write chain through the table.
  // The table pointer and the previous byte are held in locals: byte stores may alias anything,
  // so the compiler would otherwise reload both after every store.
  const auto* p = reinterpret_cast<const unsigned char*>(lowered.data());
  std::uint8_t* seen = seen_.data();
  const std::size_t n = lowered.size();
  // Long texts are indexed by pairs of bytes, since nearly every single letter occurs in them and
  // would rule out little. At 1024 bytes or more, p[0] is sure to exist. The pair "ab" (97, 98)
  // goes to slot 97 * 128 + 98 = 12514.
  if (pairs_) {
    unsigned prev = p[0];
    for (std::size_t i = 1; i < n; ++i) {
      const unsigned cur = p[i];
      seen[pair_slot(prev, cur)] = 1;
      prev = cur;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) seen[p[i]] = 1;
  }
}

// False is certain, true means only "perhaps": a text "nab" holds all the bytes of "ban" without
// containing it. `lower` folds the piece, because the index was built from lowered text.
bool PairIndex::holds_all(std::string_view piece, bool lower) const {
  const auto low = [lower](char c) {
    return static_cast<unsigned char>(lower && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  if (!pairs_) {
    for (char c : piece) {
      if (!seen_[low(c)]) return false;
    }
    return true;
  }
  // A piece of one byte has no pair, so it is never ruled out here.
  for (std::size_t i = 1; i < piece.size(); ++i) {
    if (!seen_[pair_slot(low(piece[i - 1]), low(piece[i]))]) return false;
  }
  return true;
}

bool PairIndex::may_occur(const NamePattern& pattern) const {
  // The case-sensitive name is folded too: if "Ann" occurs in the text, "ann" occurs in its
  // lowered form.
  if (const auto* exact = std::get_if<ExactForm>(&pattern.form)) return holds_all(exact->name, true);
  if (const auto* folded = std::get_if<FoldedForm>(&pattern.form)) return holds_all(folded->lowered, false);
  if (const auto* pieces = std::get_if<PiecesForm>(&pattern.form)) {
    // Each piece is tested alone, as the apostrophes between them may be any of the four kinds.
    for (const std::string& piece : pieces->pieces) {
      if (!holds_all(piece, true)) return false;
    }
    return true;
  }
  // Unicode case folding can change bytes; such names are always searched.
  return true;
}

// True only when every word is common: "Home-WiFi 5GHz" splits into "home", "wifi" and "5ghz" and
// passes, while "Anna's iPhone" fails on "anna".
bool is_common_name(std::string_view name) {
  std::string low = text::unicode_lower(name);
  // Done before the split, which would otherwise leave "wi" and "fi", two words the list does not
  // have.
  replace_all(low, "wi-fi", "wifi");
  replace_all(low, "wi fi", "wifi");
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < low.size();) {
    const auto c = char_at(low, i);
    if (text::is_alphanumeric(c.cp)) {
      current.append(low, i, c.len);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
      current.clear();
    }
    i += c.len;
  }
  if (!current.empty()) words.push_back(std::move(current));
  // A name made of signs alone has no words to judge and is not called common.
  if (words.empty()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!common_word(words, i)) return false;
  }
  return true;
}

}  // namespace core::redact
