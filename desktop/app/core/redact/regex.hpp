#pragma once
// A compiled PCRE2 expression in UTF mode with a match limit. Compiled once, then shared
// read-only between threads; every search brings its own match data. An engine failure is an
// error, never "no match".

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::redact {

using Span = std::pair<std::size_t, std::size_t>;

// A search that failed inside the engine (match limit, JIT stack, memory): the text was not
// searched, so a filter must not treat it as holding no match.
struct RegexError {
  int code = 0;
  std::string message;
};
template <class T>
using Searched = std::expected<T, RegexError>;

class Regex {
 public:
  struct Options {
    bool caseless = false;
    // Unicode properties for \b, \w and classes (PCRE2_UCP).
    bool ucp = false;
    // Most steps of one search before it fails; enough for every expression of the filter on
    // any text it sees, so only a runaway search stops here.
    std::uint32_t match_limit = 10'000'000;
  };

  static std::optional<Regex> compile(std::string_view pattern, Options options);

  // The leftmost match at or after byte `start`, or nothing.
  Searched<std::optional<Span>> find(std::string_view subject, std::size_t start = 0) const;
  // The span of capture group `group` of the first match.
  Searched<std::optional<Span>> find_group(std::string_view subject, unsigned group) const;
  // All leftmost, non-overlapping matches.
  Searched<std::vector<Span>> find_all(std::string_view subject) const;
  // Matches from `start` within subject[0, end), `end` being where the search stops.
  Searched<void> find_all_between(std::string_view subject, std::size_t start, std::size_t end,
                                  std::vector<Span>& out) const;
  Searched<bool> matches(std::string_view subject) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// Calls f(start, end) for every maximal run of bytes for which `table` holds that is at least
// `min_len` long; `end` includes the character after the run, which a closing \b looks at.
using ByteSet = std::array<bool, 256>;

template <class InSet>
ByteSet byte_set(InSet in_set) {
  ByteSet table{};
  for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = in_set(static_cast<unsigned char>(c));
  return table;
}

template <class F>
void for_each_run(std::string_view subject, const ByteSet& table, std::size_t min_len, F f) {
  const auto at = [&](std::size_t k) { return table[static_cast<unsigned char>(subject[k])]; };
  std::size_t i = 0;
  while (i < subject.size()) {
    if (!at(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < subject.size() && at(i)) ++i;
    if (i - start < min_len) continue;
    // The character after the run stays in view for a closing \b.
    std::size_t end = i;
    if (end < subject.size()) {
      ++end;
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
    }
    if (!f(start, end)) return;
  }
}

}  // namespace core::redact
