#pragma once
// Hardware (MAC) addresses in free text, told apart from IPv6 addresses, versions and serials.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/redact/regex.hpp"

namespace core::redact {

extern const std::string_view MAC_RE;
extern const std::string_view BARE_HEX_ID_RE;
extern const std::string_view MAC_LABEL_RE;

struct MacCandidate {
  std::size_t start;
  std::size_t end;
  std::string canonical;
  bool operator==(const MacCandidate&) const = default;
};

// What MAC_RE and BARE_HEX_ID_RE match in the text, each list as the whole-text search would
// give it; only the runs of hex digits and separators long enough to hold a match are searched.
struct MacFormMatches {
  std::vector<Span> address;
  std::vector<Span> bare;
};
Searched<MacFormMatches> mac_form_matches(std::string_view text);

// The expressions fail only when the engine does.
Searched<std::vector<MacCandidate>> find_macs(std::string_view text);
bool continues_hex_run(std::string_view text, std::size_t start, std::size_t end, char sep);
Searched<bool> has_mac_label(std::string_view text, std::size_t pos);
std::string canonical_mac(std::string_view address);

}  // namespace core::redact
