/*
 * Gives private values numbered tokens such as WIFI_1, and turns tokens back into values, with the
 * pairing kept in the aliases table. New rows come only from alias_for, which the printer and bulk
 * functions call, so a value keeps the token it first got. The known lists turn stored names into
 * search patterns through a process-wide cache, while restore_text and resolve go the other way,
 * from token to value. The in_text column steers the search: 0 keeps a name out of it until
 * mark_in_text sets the column to NULL.
 */
#include "app/core/redact/aliases.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#include "app/core/redact/text_util.hpp"

namespace core::redact {

namespace {

using db::Connection;
using db::DbError;

// Both arrays are indexed by the numeric value of Kind, so their order must follow the enum. These
// words are also what the kind column holds: changing one would cut existing rows off from their
// kind.
constexpr std::array<std::string_view, 6> words = {"wifi", "user", "host", "serial", "mac", "printer"};
constexpr std::array<std::string_view, 6> prefixes = {"WIFI", "USER", "HOST", "SERIAL", "MAC", "PRINTER"};
constexpr std::int64_t max_number = 999999;


// Hands a failed result's error on to a function that returns another result type. Call it only
// when `r` holds an error.
template <class T>
std::unexpected<DbError> fail(const Result<T>& r) {
  return std::unexpected(r.error());
}

// (value, shown or nothing, token) of every printer row.
Result<std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>> printer_rows(const db::Db& db,
                                                                                                 bool with_token) {
  using Rows = std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>;
  return db.with([&](Connection& c) -> Result<Rows> {
    // Without `with_token` the query has no third column, so column 2 must not be read and the
    // token in each tuple stays empty.
    auto st = c.prepare(with_token ? "SELECT value, shown, alias FROM aliases WHERE kind = ?1"
                                   : "SELECT value, shown FROM aliases WHERE kind = ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(words[static_cast<std::size_t>(Kind::Printer)]); !b) return fail(b);
    Rows rows;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more);
      if (!*more) break;
      auto value = st->text(0);
      if (!value) return fail(value);
      auto shown = st->opt_text(1);
      if (!shown) return fail(shown);
      std::string token;
      if (with_token) {
        auto t = st->text(2);
        if (!t) return fail(t);
        token = std::move(*t);
      }
      rows.emplace_back(std::move(*value), std::move(*shown), std::move(token));
    }
    return rows;
  });
}

// The printer's name as the common-word test sees it: lower case, words of letters and numbers,
// the German word for printer read as "printer".
std::string printer_comparison_form(std::string_view name) {
  // For example, "HP-Drucker 2" is lowered to "hp-drucker 2", split into "hp", "drucker" and "2",
  // and joined again as "hp printer 2".
  const std::string low = text::unicode_lower(name);
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < low.size();) {
    const auto c = text::char_at(low, i);
    if (text::is_alphanumeric(c.cp)) {
      current.append(low, i, c.len);
    } else if (!current.empty()) {
      parts.push_back(std::move(current));
      current.clear();
    }
    i += c.len;
  }
  // A name that ends in a letter or number has no separator to close its last word, so that word
  // is added here.
  if (!current.empty()) parts.push_back(std::move(current));
  std::string out;
  for (std::string& w : parts) {
    if (w == "drucker") w = "printer";
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

const std::string_view ALIAS_TOKEN_RE = "(?:WIFI|USER|HOST|SERIAL|MAC|PRINTER)_[0-9]+";

std::string_view stored_word(Kind kind) { return words[static_cast<std::size_t>(kind)]; }
std::string_view token_prefix(Kind kind) { return prefixes[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_from_word(std::string_view word) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Spans are byte offsets, start included and end excluded: "xWIFI_12, MAC_" gives only (1, 8),
// because the second underscore has no digits after it.
std::vector<Span> alias_token_spans(std::string_view text) {
  // The matches of ALIAS_TOKEN_RE, found without running it: every match holds exactly one '_',
  // directly followed by its digits and preceded by its prefix, and no prefix ends another, so
  // each underscore starts at most one match and matches never overlap. Texts full of tokens are
  // scanned several times per filter run, so this stays a plain byte scan.
  std::vector<Span> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t u = text.find('_', pos);
    if (u == std::string_view::npos) break;
    std::size_t end = u + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > u + 1) {
      for (std::string_view prefix : prefixes) {
        // The prefix must fit between `pos` and the underscore. This keeps the subtraction from
        // wrapping below zero and stops a match from reaching back into the one before it; in
        // "WIFI_1MAC_2" the second prefix starts exactly at `pos`, 6, and is still found.
        if (u >= pos + prefix.size() && text.substr(u - prefix.size(), prefix.size()) == prefix) {
          out.emplace_back(u - prefix.size(), end);
          break;
        }
      }
    }
    pos = end > u + 1 ? end : u + 1;
  }
  return out;
}

bool wifi_name_distinctive(std::string_view name) {
  return text::char_count(name) >= 5 && !is_common_name(name);
}

// The length is taken from the name as written, but the common-word test sees the comparison form,
// so "Drucker" is judged as "printer".
bool printer_name_distinctive(std::string_view name) {
  return text::char_count(name) >= 5 && !is_common_name(printer_comparison_form(name));
}

// Looks for an existing row first, and otherwise numbers the new token by the count of rows of its
// kind plus one: after two Wi-Fi rows comes WIFI_3. This relies on rows staying in the table,
// since deleting one would make a later count arrive at a number already given out.
Result<std::string> Aliases::alias_for(Kind kind, std::string_view value, bool common) const {
  const std::string_view word = stored_word(kind);
  return db_.with([&](Connection& c) -> Result<std::string> {
    {
      auto st = c.prepare("SELECT alias FROM aliases WHERE kind = ?1 AND value = ?2");
      if (!st) return fail(st);
      if (auto b = st->bind_all(word, value); !b) return fail(b);
      auto row = st->step();
      if (!row) return fail(row);
      // An existing row is returned untouched, so `common` has an effect only when the row is
      // created.
      if (*row) return st->text(0);
    }
    std::int64_t count = 0;
    {
      auto st = c.prepare("SELECT COUNT(*) FROM aliases WHERE kind = ?1");
      if (!st) return fail(st);
      if (auto b = st->bind_all(word); !b) return fail(b);
      auto row = st->step();
      if (!row) return fail(row);
      if (*row) {
        auto n = st->int64(0);
        if (!n) return fail(n);
        count = *n;
      }
    }
    const std::int64_t number = count + 1;
    // The 999999th row of a kind is the last one; the next request fails instead of producing a
    // seven-digit token.
    if (number > max_number) {
      return std::unexpected(DbError::alias_map_full(fmt::format("every {} alias of {} digits is taken",
                                                                 token_prefix(kind), 6)));
    }
    std::string token = fmt::format("{}_{}", token_prefix(kind), number);
    auto st = c.prepare("INSERT INTO aliases (kind, value, alias, created_at, in_text) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return fail(st);
    // A common name starts with 0, which leaves it out of Rows::InText; other names get NULL,
    // which includes them.
    const std::optional<std::int64_t> in_text = common ? std::optional<std::int64_t>(0) : std::nullopt;
    if (auto b = st->bind_all(word, value, token, db_.now_ms(), in_text); !b) return fail(b);
    if (auto r = st->run(); !r) return fail(r);
    return token;
  });
}

// The queue name is the row's value and decides the token, while the shown name is only an extra
// column that can change later without changing the token.
Result<std::string> Aliases::alias_for_printer(std::string_view queue, std::string_view shown) const {
  auto token = alias_for(Kind::Printer, queue, false);
  if (!token) return token;
  const std::string_view s = text::trim_white_space(shown);
  // A blank shown name leaves whatever is stored as it was.
  if (s.empty()) return token;
  // A shown name equal to the queue is stored as NULL, which also clears an older one.
  const std::optional<std::string_view> stored = s == queue ? std::nullopt : std::optional<std::string_view>(s);
  auto done = db_.with([&](Connection& c) -> Result<void> {
    auto st = c.prepare("UPDATE aliases SET shown = ?1 WHERE alias = ?2");
    if (!st) return fail(st);
    if (auto b = st->bind_all(stored, *token); !b) return fail(b);
    return st->run();
  });
  if (!done) return std::unexpected(done.error());
  return token;
}

Result<std::vector<std::pair<std::string, std::string>>> Aliases::list_kind(Kind kind, Rows rows) const {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // `IS NOT 0` is true for NULL, whereas `<> 0` would give NULL and drop the very rows that are to
  // be looked for. Sorting by length puts a name that contains another, such as "Home Guest",
  // ahead of "Home".
  const std::string_view sql =
      rows == Rows::InText
          ? "SELECT value, alias FROM aliases WHERE kind = ?1 AND in_text IS NOT 0 ORDER BY LENGTH(value) DESC"
          : "SELECT value, alias FROM aliases WHERE kind = ?1 ORDER BY LENGTH(value) DESC";
  return db_.with([&](Connection& c) -> Result<Pairs> {
    auto st = c.prepare(sql);
    if (!st) return fail(st);
    if (auto b = st->bind_all(stored_word(kind)); !b) return fail(b);
    Pairs out;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more);
      if (!*more) break;
      auto value = st->text(0);
      if (!value) return fail(value);
      auto token = st->text(1);
      if (!token) return fail(token);
      if (!value->empty()) out.emplace_back(std::move(*value), std::move(*token));
    }
    return out;
  });
}

// Numbers the less common names first, so among new names these get the lower numbers whatever the
// order of the input. Names already stored and repeats within the list add no row and do not count
// in the result.
Result<std::size_t> Aliases::know_wifi(const std::vector<std::string>& names) const {
  auto before = list_kind(Kind::Wifi, Rows::All);
  if (!before) return fail(before);
  // These point into `names`, which must stay unchanged until both loops are done.
  std::vector<const std::string*> common, rest;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    (is_common_name(name) ? common : rest).push_back(&name);
  }
  for (const std::string* name : rest) {
    if (auto t = alias_for(Kind::Wifi, *name, false); !t) return fail(t);
  }
  for (const std::string* name : common) {
    if (auto t = alias_for(Kind::Wifi, *name, true); !t) return fail(t);
  }
  auto after = list_kind(Kind::Wifi, Rows::All);
  if (!after) return fail(after);
  // The sizes are unsigned, so the minimum keeps a shrunken list from wrapping around: 5 rows
  // before and 3 after give 0.
  return after->size() - std::min(after->size(), before->size());
}

Result<std::size_t> Aliases::know_printers(const std::vector<std::pair<std::string, std::string>>& printers) const {
  auto before = list_kind(Kind::Printer, Rows::All);
  if (!before) return fail(before);
  for (const auto& [queue, shown] : printers) {
    if (queue.empty()) continue;
    // Called for known queues too, so a changed shown name is stored even when no row is added.
    if (auto t = alias_for_printer(queue, shown); !t) return fail(t);
  }
  auto after = list_kind(Kind::Printer, Rows::All);
  if (!after) return fail(after);
  return after->size() - std::min(after->size(), before->size());
}

namespace {

// Prepared patterns by name, shared by every redactor of the process: building one needs the
// common-word test, and the same few names are filtered for again and again.
class PatternCache {
 public:
  std::optional<NamePattern> get(bool printer, const std::string& name) {
    // The kind is part of the key because the two distinctive tests can disagree on the same name,
    // which would give different patterns.
    const std::string key = (printer ? "p:" : "w:") + name;
    {
      std::lock_guard lock(mutex_);
      // A stored nullopt counts as a hit, so a name that yields no pattern is not tried again.
      if (const auto it = patterns_.find(key); it != patterns_.end()) return it->second;
    }
    // Built without holding the lock, so other threads are not held up. Two threads may build the
    // same pattern at once; emplace then keeps the first entry.
    auto pattern = name_pattern(name, printer ? printer_name_distinctive(name) : wifi_name_distinctive(name));
    std::lock_guard lock(mutex_);
    // Bounds the memory: once 20000 entries are held, the next new name empties the cache and
    // entries are built again on demand.
    if (patterns_.size() >= 20000) patterns_.clear();
    patterns_.emplace(key, pattern);
    return pattern;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<NamePattern>> patterns_;
};

PatternCache& pattern_cache() {
  static PatternCache cache;
  return cache;
}

}  // namespace

// Keeps the longest-first order of list_kind and skips names for which no pattern can be made.
Result<std::vector<KnownName>> Aliases::known_wifi() const {
  auto rows = list_kind(Kind::Wifi, Rows::InText);
  if (!rows) return fail(rows);
  std::vector<KnownName> out;
  out.reserve(rows->size());
  for (auto& [name, token] : *rows) {
    auto pattern = pattern_cache().get(false, name);
    // The cache returned a copy, so moving out of it leaves the stored pattern intact.
    if (pattern) out.push_back({std::move(*pattern), std::move(token)});
  }
  return out;
}

// A printer can appear twice with the same token, once under its queue name and once under its
// shown name, so either one found in a text leads to the same token.
Result<std::vector<KnownName>> Aliases::known_printers() const {
  auto rows = printer_rows(db_, true);
  if (!rows) return fail(rows);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& [value, shown, token] : *rows) {
    if (!text::is_blank(value)) pairs.emplace_back(value, token);
    if (shown && !text::is_blank(*shown)) pairs.emplace_back(*shown, token);
  }
  // Sorted here because printer_rows sets no order and shown names join the list as well. Length
  // is in bytes, and names of equal length keep their row order.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<KnownName> out;
  out.reserve(pairs.size());
  for (auto& [name, token] : pairs) {
    auto pattern = pattern_cache().get(true, name);
    if (pattern) out.push_back({std::move(*pattern), std::move(token)});
  }
  return out;
}

Result<std::optional<std::pair<Kind, std::string>>> Aliases::resolve(std::string_view token) const {
  using Found = std::optional<std::pair<Kind, std::string>>;
  return db_.with([&](Connection& c) -> Result<Found> {
    auto st = c.prepare("SELECT kind, value FROM aliases WHERE alias = ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(token); !b) return fail(b);
    auto row = st->step();
    if (!row) return fail(row);
    if (!*row) return Found{};
    auto word = st->text(0);
    if (!word) return fail(word);
    auto value = st->text(1);
    if (!value) return fail(value);
    const auto kind = kind_from_word(*word);
    // A kind word that is not in `words` is treated like an unknown token: an empty result, not an
    // error.
    if (!kind) return Found{};
    return Found{std::pair{*kind, std::move(*value)}};
  });
}

std::expected<std::optional<std::string>, Aliases::LookupError> Aliases::real_value_of(Kind expected,
                                                                                      std::string_view token) const {
  auto found = resolve(token);
  if (!found) return std::unexpected(LookupError{found.error().text()});
  // A token of another kind counts as not found, so asking for a Wi-Fi name with PRINTER_1 gives
  // nothing even when that printer exists.
  if (!*found || (*found)->first != expected) return std::optional<std::string>{};
  return std::optional<std::string>{std::move((*found)->second)};
}

std::expected<std::optional<std::string>, std::string> Aliases::real_value(tovelo_common::runtime::AliasKind kind,
                                                                           std::string_view token) {
  // Every kind other than Wifi is looked up as a printer.
  const Kind expected = kind == tovelo_common::runtime::AliasKind::Wifi ? Kind::Wifi : Kind::Printer;
  auto value = real_value_of(expected, token);
  if (!value) return std::unexpected(std::move(value.error().text));
  return std::move(*value);
}

Result<std::string> Aliases::restore_text(std::string_view text, bool complete) const {
  std::vector<Span> spans = alias_token_spans(text);
  // In a text still being received, a final "WIFI_1" could become "WIFI_12", so it is not replaced
  // yet.
  if (!complete && !spans.empty() && spans.back().second == text.size()) spans.pop_back();
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const auto& [s, e] : spans) {
    const std::string_view token = text.substr(s, e - s);
    auto replacement = db_.with([&](Connection& c) -> Result<std::optional<std::string>> {
      auto st = c.prepare("SELECT value, shown FROM aliases WHERE alias = ?1");
      if (!st) return fail(st);
      if (auto b = st->bind_all(token); !b) return fail(b);
      auto row = st->step();
      if (!row) return fail(row);
      if (!*row) return std::optional<std::string>{};
      auto value = st->text(0);
      if (!value) return fail(value);
      auto shown = st->opt_text(1);
      if (!shown) return fail(shown);
      // The shown name wins over the queue name, so the reader sees the printer under its display
      // name when one is stored.
      if (*shown && !(*shown)->empty()) return std::optional<std::string>{std::move(**shown)};
      return std::optional<std::string>{std::move(*value)};
    });
    if (!replacement) return fail(replacement);
    // `pos` stays put for an unknown token, so its text is copied with the next stretch. In "on
    // WIFI_1 or WIFI_9" with only the first known, `pos` is 9 after the replacement and the final
    // append adds " or WIFI_9" unchanged.
    if (!*replacement) continue;
    out.append(text, pos, s - pos);
    out += **replacement;
    pos = e;
  }
  out.append(text, pos);
  return out;
}

Result<std::vector<std::string>> Aliases::private_names() const {
  std::vector<std::string> names;
  // Wi-Fi is the one kind here limited to names the text filter looks for; common names still
  // marked 0 are left out.
  const std::array<std::pair<Kind, Rows>, 5> lists = {{{Kind::Wifi, Rows::InText},
                                                      {Kind::User, Rows::All},
                                                      {Kind::Host, Rows::All},
                                                      {Kind::Serial, Rows::All},
                                                      {Kind::Mac, Rows::All}}};
  for (const auto& [kind, extra] : lists) {
    auto rows = list_kind(kind, extra);
    if (!rows) return fail(rows);
    for (auto& row : *rows) names.push_back(std::move(row.first));
  }
  auto printers = printer_rows(db_, false);
  if (!printers) return fail(printers);
  for (auto& [value, shown, token] : *printers) {
    names.push_back(std::move(value));
    if (shown) names.push_back(std::move(*shown));
  }
  std::erase_if(names, [](const std::string& n) { return text::is_blank(n); });
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Affects only rows that hold 0, so repeating the call or passing an unknown token changes nothing
// and is no error. Afterwards known_wifi and private_names include the name.
Result<void> Aliases::mark_in_text(std::string_view token) const {
  return db_.with([&](Connection& c) -> Result<void> {
    auto st = c.prepare("UPDATE aliases SET in_text = NULL WHERE alias = ?1 AND in_text = 0");
    if (!st) return fail(st);
    if (auto b = st->bind_all(token); !b) return fail(b);
    return st->run();
  });
}

}  // namespace core::redact
