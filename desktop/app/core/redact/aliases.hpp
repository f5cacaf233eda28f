#pragma once
// The alias store: the pairing of each private value that the privacy filter has hidden with the
// alias token that stands for it outside this computer. All state lives in the `aliases` table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/db/db.hpp"
#include "app/core/redact/names.hpp"
#include "app/core/redact/regex.hpp"
#include "common/runtime/call_checks.hpp"

namespace core::redact {

enum class Kind { Wifi, User, Host, Serial, Mac, Printer };

// The word stored in the `kind` column and the prefix of the kind's tokens.
std::string_view stored_word(Kind kind);
std::string_view token_prefix(Kind kind);
std::optional<Kind> kind_from_word(std::string_view word);

extern const std::string_view ALIAS_TOKEN_RE;
// Every leftmost, non-overlapping token-like run (no word boundaries, any number of digits).
std::vector<Span> alias_token_spans(std::string_view text);

// A name that the text filter looks for, with the token that replaces it.
struct KnownName {
  NamePattern pattern;
  std::string token;
};

using db::Result;

class Aliases final : public tovelo_common::runtime::AliasMap {
 public:
  explicit Aliases(const db::Db& db) : db_(db) {}

  // The call checks' question: the real value behind a Wi-Fi or printer token.
  std::expected<std::optional<std::string>, std::string> real_value(tovelo_common::runtime::AliasKind kind,
                                                                    std::string_view token) override;

  // The token of that kind and value, created when missing. `common` marks a new Wi-Fi row as
  // one the text filter does not look for.
  Result<std::string> alias_for(Kind kind, std::string_view value, bool common) const;
  Result<std::string> alias_for_printer(std::string_view queue, std::string_view shown) const;
  // The number of rows each call added.
  Result<std::size_t> know_wifi(const std::vector<std::string>& names) const;
  Result<std::size_t> know_printers(const std::vector<std::pair<std::string, std::string>>& printers) const;
  // Which rows `list_kind` reads: all of the kind, or only those the text filter looks for
  // (" AND in_text IS NOT 0"). A choice, not SQL text, so nothing from outside reaches the query.
  enum class Rows { All, InText };
  // (value, token) pairs of one kind, longest value first.
  Result<std::vector<std::pair<std::string, std::string>>> list_kind(Kind kind, Rows rows) const;
  Result<std::vector<KnownName>> known_wifi() const;
  Result<std::vector<KnownName>> known_printers() const;
  Result<std::optional<std::pair<Kind, std::string>>> resolve(std::string_view token) const;
  // The real value behind a Wi-Fi or printer token for the call checks: an error text, nothing, or
  // the value.
  struct LookupError {
    std::string text;
  };
  std::expected<std::optional<std::string>, LookupError> real_value_of(Kind expected, std::string_view token) const;
  // The text with every known token turned back into its name. With `complete` false, a token at
  // the very end of the text may still be growing and is kept as written.
  Result<std::string> restore_text(std::string_view text, bool complete) const;
  // The distinct private names, sorted by their bytes.
  Result<std::vector<std::string>> private_names() const;
  // Marks a common Wi-Fi name that a result has shown as one to look for in free text.
  Result<void> mark_in_text(std::string_view token) const;

  const db::Db& db() const { return db_; }

 private:
  const db::Db& db_;
};

// The Wi-Fi and printer names with their distinctive flags, as the known lists build them.
bool wifi_name_distinctive(std::string_view name);
bool printer_name_distinctive(std::string_view name);

}  // namespace core::redact
