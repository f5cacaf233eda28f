/*
 * Finds hardware addresses in text in two steps: regular expressions propose candidates, then
 * their surroundings decide. mac_form_matches gathers the candidates, and find_macs drops those
 * that belong to a longer run of hex groups, such as an IPv6 address. Forms that could as well be
 * plain numbers also need a label like "ether" shortly before them on the same line. What remains
 * is returned in text order with one canonical spelling, so the same address written in two ways
 * compares equal.
 */
#include "app/core/redact/macs.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace core::redact {

// Three spellings: six groups with colons, where a group may be a single digit, six pairs with
// dashes, and three groups of four with dots. Separators cannot be mixed within one match, which
// find_macs relies on to tell the form.
const std::string_view MAC_RE =
    "\\b(?:(?:[0-9A-Fa-f]{1,2}:){5}[0-9A-Fa-f]{1,2}|(?:[0-9A-Fa-f]{2}-){5}[0-9A-Fa-f]{2}|"
    "[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4})\\b";
const std::string_view BARE_HEX_ID_RE = "\\b(?:[0-9A-Fa-f]{12}|[0-9A-Fa-f]{2}(?: [0-9A-Fa-f]{2}){5})\\b";
// The first line needs whole words; the second has no word boundaries, so it also finds "macaddr"
// inside "myMacAddress". The leading (?i) holds for all branches.
const std::string_view MAC_LABEL_RE =
    "(?i)\\b(?:mac|ether|ethernet|address|addr|hwaddr|bssid|physical)\\b|"
    "(?:mac|ether|ethernet|hw|wifi|airport|bluetooth)addr|bssid";

namespace {

struct Fixed {
  Regex mac;
  Regex bare;
  Regex label;
};

// Compiled once per process and shared read-only; the expressions are valid as written.
const Fixed& fixed() {
  static const Fixed f{*Regex::compile(MAC_RE, {.ucp = true}), *Regex::compile(BARE_HEX_ID_RE, {.ucp = true}),
                       *Regex::compile(MAC_LABEL_RE, {.ucp = true})};
  return f;
}

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One to four hex digits, the size of an IPv6 group. Longer runs and words with other letters do
// not count.
bool hex_group(std::string_view run) {
  return !run.empty() && run.size() <= 4 && std::all_of(run.begin(), run.end(), hex_digit);
}

}  // namespace

// In "2001:db8:0:1:2:3:4:5" MAC_RE matches "0:1:2:3:4:5" at offset 9. The byte before it is ':'
// and the run before that is "db8", a hex group, so the result is true and the match is dropped.
// In "ether:0:1:2:3:4:5" the run is "ether", which is not hex, so the match stands.
bool continues_hex_run(std::string_view t, std::size_t s, std::size_t e, char sep) {
  if (s > 0 && t[s - 1] == sep) {
    std::size_t k = s - 1;
    while (k > 0 && ascii_alnum(t[k - 1])) --k;
    const std::string_view run = t.substr(k, s - 1 - k);
    if (run.empty()) {
      // No run between two separators means "::", the gap of a shortened IPv6 address.
      if (s >= 2 && t[s - 2] == sep) return true;
    } else if (hex_group(run)) {
      return true;
    }
  }
  if (e < t.size() && t[e] == sep) {
    std::size_t k = e + 1;
    while (k < t.size() && ascii_alnum(t[k])) ++k;
    const std::string_view run = t.substr(e + 1, k - (e + 1));
    if (run.empty()) {
      if (e + 1 < t.size() && t[e + 1] == sep) return true;
    } else if (hex_group(run)) {
      return true;
    }
  }
  return false;
}

Searched<bool> has_mac_label(std::string_view t, std::size_t pos) {
  // Only the last 32 bytes can count, so the line's start is looked for no further back.
  const std::size_t floor = pos > 32 ? pos - 32 : 0;
  // Moves up to just after the last newline in the window, so a label on the line above does not
  // count.
  std::size_t start = floor;
  bool line_start = false;
  for (std::size_t i = pos; i > floor; --i) {
    if (t[i - 1] == '\n') {
      start = i;
      line_start = true;
      break;
    }
  }
  // The window may open in the middle of a UTF-8 character; its continuation bytes are skipped so
  // that the expression starts on a whole one.
  if (!line_start) {
    while (start < pos && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
  }
  return fixed().label.matches(t.substr(start, pos - start));
}

// Gives lower-case pairs joined by colons: "0:1:A:b:c:d" becomes "00:01:0a:0b:0c:0d", and
// "0011.22AA.bbcc" becomes "00:11:22:aa:bb:cc".
std::string canonical_mac(std::string_view a) {
  std::vector<std::string_view> pieces;
  const auto split = [&](auto is_sep) {
    std::size_t from = 0;
    // Runs one step past the end so that the last piece is stored too.
    for (std::size_t i = 0; i <= a.size(); ++i) {
      if (i == a.size() || is_sep(a[i])) {
        pieces.push_back(a.substr(from, i - from));
        from = i + 1;
      }
    }
  };
  if (a.find('.') != std::string_view::npos) {
    std::vector<std::string_view> groups;
    split([](char c) { return c == '.'; });
    // split always appends to `pieces`; the swap moves the groups out and leaves it empty for the
    // pairs.
    groups.swap(pieces);
    for (std::string_view g : groups) {
      pieces.push_back(g.substr(0, 2));
      pieces.push_back(g.size() > 2 ? g.substr(2) : std::string_view());
    }
  } else if (a.find_first_of(" -:") != std::string_view::npos) {
    split([](char c) { return c == ' ' || c == '-' || c == ':'; });
  } else {
    for (std::size_t i = 0; i < a.size(); i += 2) pieces.push_back(a.substr(i, 2));
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ':';
    if (pieces[i].size() < 2) out.append(2 - pieces[i].size(), '0');
    for (char c : pieces[i]) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

Searched<MacFormMatches> mac_form_matches(std::string_view t) {
  const Fixed& f = fixed();
  // Both expressions match only hex digits and the separators ':', '-', '.' and ' ', at least
  // 11 of them ("0:0:0:0:0:0"), so only such runs are searched.
  const auto in_set = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '-' ||
           c == '.' || c == ' ';
  };
  static const ByteSet table = byte_set(in_set);
  MacFormMatches out;
  std::optional<RegexError> error;
  for_each_run(t, table, 11, [&](std::size_t start, std::size_t end) {
    // The address forms need one of their separators; the bare forms twelve hex digits.
    std::size_t hex = 0;
    bool separator = false;
    for (std::size_t i = start; i < end && in_set(static_cast<unsigned char>(t[i])); ++i) {
      const char c = t[i];
      if (c == ':' || c == '-' || c == '.') {
        separator = true;
      } else if (c != ' ') {
        ++hex;
      }
    }
    Searched<void> r;
    if (separator) r = f.mac.find_all_between(t, start, end, out.address);
    // Skipped after a failed first search, whose error would otherwise be overwritten.
    // "0:0:0:0:0:0" has only six hex digits and never gets here.
    if (r && hex >= 12) r = f.bare.find_all_between(t, start, end, out.bare);
    if (!r) error = std::move(r.error());
    return r.has_value();
  });
  // Matches collected before the failure are thrown away, so a caller never takes a partial list
  // for a full one.
  if (error) return std::unexpected(std::move(*error));
  return out;
}

Searched<std::vector<MacCandidate>> find_macs(std::string_view t) {
  auto matches = mac_form_matches(t);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<MacCandidate> out;
  for (const auto& [s, e] : matches->address) {
    const std::string_view m = t.substr(s, e - s);
    char sep = ':';
    if (m.find(':') != std::string_view::npos) {
      sep = ':';
    } else if (m.find('-') != std::string_view::npos) {
      sep = '-';
    } else if (m.find('.') != std::string_view::npos) {
      sep = '.';
    }
    if (continues_hex_run(t, s, e, sep)) continue;
    if (sep == '.') {
      const bool letter = std::any_of(m.begin(), m.end(), [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
      // Digits alone, as in "1234.5678.9012", may be an ordinary number, so they need a label; one
      // letter from a to f is enough to do without.
      if (!letter) {
        const auto label = has_mac_label(t, s);
        if (!label) return std::unexpected(label.error());
        if (!*label) continue;
      }
    }
    out.push_back({s, e, canonical_mac(m)});
  }
  for (const auto& [s, e] : matches->bare) {
    bool run = false;
    // A bare form has no separator of its own to go by, so a neighbouring hex group behind any of
    // the four rules it out.
    for (char sep : {':', '-', '.', ' '}) {
      if (continues_hex_run(t, s, e, sep)) {
        run = true;
        break;
      }
    }
    if (run) continue;
    const auto label = has_mac_label(t, s);
    if (!label) return std::unexpected(label.error());
    if (!*label) continue;
    out.push_back({s, e, canonical_mac(t.substr(s, e - s))});
  }
  // The two lists are each in text order but were appended one after the other.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

}  // namespace core::redact
