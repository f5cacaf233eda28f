#pragma once
// A compiled PCRE2 expression in UTF mode with a match limit. Compiled once, then shared
// read-only between threads; every search brings its own match data.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace core::redact {

using Span = std::pair<std::size_t, std::size_t>;

class Regex {
 public:
  struct Options {
    bool caseless = false;
    // Unicode properties for \b, \w and classes (PCRE2_UCP).
    bool ucp = false;
  };

  static std::optional<Regex> compile(std::string_view pattern, Options options);

  // The leftmost match at or after byte `start`, or nothing (a search that fails inside the
  // engine, as at the match limit, counts as no match).
  std::optional<Span> find(std::string_view subject, std::size_t start = 0) const;
  // The span of capture group `group` of the first match.
  std::optional<Span> find_group(std::string_view subject, unsigned group) const;
  // All leftmost, non-overlapping matches.
  std::vector<Span> find_all(std::string_view subject) const;
  bool matches(std::string_view subject) const { return find(subject).has_value(); }

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace core::redact
