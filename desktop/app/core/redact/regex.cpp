// Wraps PCRE2 for searches over UTF-8 text by byte offset. Compiling builds the expression and its
// match context once; each search then runs that shared code with the calling thread's own match
// block and copies the offsets out before it returns. A plain no-match becomes an empty result,
// while other negative return codes become a RegexError. The width macro has to stand before
// pcre2.h, which selects the 8-bit functions by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "app/core/redact/regex.hpp"

#include <pcre2.h>

namespace core::redact {

// Both pointers start null because compile can give up after creating only the first; the
// destructor then frees just what exists.
struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Code() {
    if (context) pcre2_match_context_free(context);
    if (code) pcre2_code_free(code);
  }
};

namespace {
// One match block per thread, reused by every search: the filter runs many short searches, and
// none of its expressions has more than a few groups.
constexpr std::uint32_t max_pairs = 16;
struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(max_pairs, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

// Null when the allocation failed, and it stays null for that thread. The next search on the same
// thread overwrites the offsets, so they must be read before another one starts.
pcre2_match_data* thread_match_data() {
  thread_local MatchData md;
  return md.data;
}

// Passing `start` as an offset, not a shortened view, keeps the earlier bytes visible to
// lookbehinds and \b.
int run(const pcre2_code* code, pcre2_match_context* ctx, std::string_view subject, std::size_t start,
        pcre2_match_data* md) {
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md, ctx);
}
}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, Options options) {
  // With PCRE2_MATCH_INVALID_UTF, broken UTF-8 in a subject does not fail the search; a match just
  // cannot include the bad bytes.
  std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.ucp) flags |= PCRE2_UCP;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto code = std::make_shared<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset,
                             nullptr);
  if (!code->code) return std::nullopt;
  // The JIT is only a speed-up; without it the interpreter gives the same matches.
  (void)pcre2_jit_compile(code->code, PCRE2_JIT_COMPLETE);
  std::uint32_t groups = 0;
  pcre2_pattern_info(code->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  // Pair 0 holds the whole match, so 15 groups need 16 pairs and fit, while an expression with 16
  // groups is refused.
  if (groups + 1 > max_pairs) return std::nullopt;
  code->context = pcre2_match_context_create(nullptr);
  if (!code->context) return std::nullopt;
  pcre2_set_match_limit(code->context, options.match_limit);
  return Regex(std::move(code));
}

namespace {
RegexError engine_error(int rc) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(rc, buffer, sizeof buffer);
  RegexError e{rc, {}};
  if (n > 0) e.message.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  return e;
}
const RegexError no_match_data{PCRE2_ERROR_NOMEMORY, "no memory for match data"};
}  // namespace

Searched<std::optional<Span>> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = thread_match_data();
  if (!md) return std::unexpected(no_match_data);
  const int rc = run(code_->code, code_->context, subject, start, md);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(engine_error(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  return Span{ov[0], ov[1]};
}

Searched<std::optional<Span>> Regex::find_group(std::string_view subject, unsigned group) const {
  pcre2_match_data* md = thread_match_data();
  if (!md) return std::unexpected(no_match_data);
  const int rc = run(code_->code, code_->context, subject, 0, md);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) return std::unexpected(engine_error(rc));
  // rc is one more than the highest group that took part: with rc 2, groups 0 and 1 can be read
  // and a request for group 2 gives nothing.
  if (rc == 0 || static_cast<unsigned>(rc) <= group) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (ov[2 * group] == PCRE2_UNSET) return std::nullopt;
  return Span{ov[2 * group], ov[2 * group + 1]};
}

Searched<bool> Regex::matches(std::string_view subject) const {
  auto m = find(subject);
  if (!m) return std::unexpected(std::move(m.error()));
  return m->has_value();
}

Searched<std::vector<Span>> Regex::find_all(std::string_view subject) const {
  std::vector<Span> out;
  if (auto r = find_all_between(subject, 0, subject.size(), out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

Searched<void> Regex::find_all_between(std::string_view whole, std::size_t start, std::size_t end,
                                       std::vector<Span>& out) const {
  // Only the end is cut off, so the spans remain offsets into `whole`.
  const std::string_view subject = whole.substr(0, end);
  pcre2_match_data* md = thread_match_data();
  if (!md) return std::unexpected(no_match_data);
  std::size_t pos = start;
  while (pos <= subject.size()) {
    const int rc = run(code_->code, code_->context, subject, pos, md);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return std::unexpected(engine_error(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.emplace_back(ov[0], ov[1]);
    // An empty match at 0 before a two-byte letter moves pos to 1 and then past the continuation
    // byte to 2. At the end of the text pos becomes size + 1, which ends the loop.
    if (ov[1] > ov[0]) {
      pos = ov[1];
    } else {
      // An empty match: step over one character so the search moves on.
      pos = ov[1] + 1;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
    }
  }
  return {};
}

}  // namespace core::redact
