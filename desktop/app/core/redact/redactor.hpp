#pragma once
// The privacy filter: replaces this computer's private values in free text and in function
// results by alias tokens of the alias store before anything leaves the computer.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/redact/aliases.hpp"
#include "app/core/redact/facts.hpp"
#include "app/core/redact/names.hpp"
#include "app/core/redact/regex.hpp"
#include "common/json/reader.hpp"

namespace core::redact {

struct ReplacementSpan {
  std::size_t start;
  std::size_t end;
  std::string token;
};

struct KnownNames {
  std::vector<KnownName> wifi;
  std::vector<KnownName> printers;
};

// A field pointer split into segments; "*" stands for every element of an array.
using Segments = std::vector<std::string>;
using Remainder = std::span<const std::string>;

struct PointerRow {
  std::string_view function;
  std::span<const std::string_view> pointers;
};

extern const std::span<const PointerRow> WIFI_POINTERS;
extern const std::span<const PointerRow> PRINTER_POINTERS;
extern const std::span<const PointerRow> MODEL_POINTERS;
extern const std::span<const PointerRow> APP_POINTERS;

std::vector<Segments> pointers_for(std::span<const PointerRow> table, std::string_view function);

// Built per use, used by one thread, never outliving the alias store.
class Redactor {
 public:
  Redactor(const Aliases& aliases, DeviceFacts facts);
  static Redactor new_(const Aliases& aliases, DeviceFacts facts) { return Redactor(aliases, std::move(facts)); }

  Result<std::string> redact_text(std::string_view text) const;
  Result<std::string> redact_text_with(std::string_view text, const KnownNames& known, bool printers,
                                       bool wifi) const;
  Result<KnownNames> known_names() const;

  Result<void> redact_result(std::string_view function, tovelo_common::json::Value& result) const;
  Result<void> redact_value(tovelo_common::json::Value& value, const KnownNames& known,
                            std::span<const Remainder> models, std::span<const Remainder> apps,
                            std::span<const Remainder> aliased) const;

  const Aliases& aliases() const { return aliases_; }
  const DeviceFacts& facts() const { return facts_; }

 private:
  struct OwnName {
    std::string name;
    NamePattern pattern;
  };
  Result<std::string> home_step(std::string text) const;
  // The token-like runs of the text that are tokens of the alias store: only these are
  // protected from the name steps; other runs are plain text of a name.
  // The known names' tokens are the store's too.
  Result<std::vector<Span>> real_tokens(std::string_view text, const KnownNames& known) const;
  Result<void> replace_known(std::string& text, const KnownNames& known, bool printers) const;
  // The alias of a value (never with the common mark), remembered for the redactor's life.
  Result<std::string> token(Kind kind, std::string_view value) const;

  const Aliases& aliases_;
  DeviceFacts facts_;
  std::vector<OwnName> own_names_;
  std::optional<std::pair<std::string, Regex>> serial_;
  std::optional<NamePattern> user_;
  std::optional<Regex> home_;
  bool home_drive_form_ = false;
  mutable std::vector<std::tuple<Kind, std::string, std::string>> tokens_;
  // Token-like runs already looked up in the store, with the answer.
  mutable std::vector<std::pair<std::string, bool>> looked_up_;
};

// Every whole-word occurrence of the entries' names replaced by their tokens; earlier entries
// win. `tokens` are the spans of the alias tokens in the text: an occurrence that overlaps one is
// left alone, unless it holds the token and more (then the token-like run is part of the name).
// The text is left untouched when no name occurs.
Result<void> replace_names(std::string& text, const std::vector<KnownName>& entries, bool trailing_digits,
                           std::span<const Span> tokens);
// The text with sorted, non-overlapping spans replaced; a token followed by a number gets a blank.
std::string apply_spans(std::string_view text, const std::vector<ReplacementSpan>& spans);
Result<void> alias_at(const Redactor& redactor, tovelo_common::json::Value& value, Remainder segments, Kind kind);

}  // namespace core::redact
