/*
 * Replaces what identifies a person or computer in a text with alias tokens from a store. The
 * constructor compiles search patterns from the device facts, redact_text() loads the known
 * printer and Wi-Fi names, and redact_text_with() runs its steps in a fixed order, each on the
 * text the step before left. Steps that search for names collect byte spans and let apply_spans()
 * build the new text. Store answers are cached in the redactor across calls. A failed search or
 * store call ends the run with an error instead of a half redacted text.
 */
#include "app/core/redact/redactor.hpp"

#include <algorithm>
#include <cstdint>

#include "app/core/redact/macs.hpp"
#include "app/core/redact/text_util.hpp"

namespace core::redact {

namespace {

// A colon as second character is enough, so C:/Users/jane counts without any backslash. The answer
// selects both the home pattern and the way home_step() writes the replacement.
bool drive_form(std::string_view path) {
  return path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
}

// The bytes of a text that spans already cover (accepted occurrences): a span overlaps the set
// when it covers one of those bytes.
class Covered {
 public:
  explicit Covered(std::size_t size) : size_(size) {}
  void add(std::size_t s, std::size_t e) {
    // The map is only allocated at the first add(), so a text without accepted matches costs
    // nothing.
    if (bytes_.empty()) bytes_.assign(size_, 0);
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(s), bytes_.begin() + static_cast<std::ptrdiff_t>(e), 1);
  }
  bool overlaps(std::size_t s, std::size_t e) const {
    if (bytes_.empty()) return false;
    const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(e);
    return std::find(bytes_.begin() + static_cast<std::ptrdiff_t>(s), end, 1) != end;
  }

 private:
  std::size_t size_;
  std::vector<std::uint8_t> bytes_;
};

// Whether an occurrence [s, e) must be left alone for the alias tokens of the text (sorted,
// apart). A token inside the occurrence with more of the name around it is the name's own text
// (Jane_WIFI_5G holds WIFI_5), so only a token the occurrence merely touches or equals counts.
bool touches_token(std::span<const Span> tokens, std::size_t s, std::size_t e) {
  // The tokens are sorted and apart, so their ends ascend too and a binary search can skip those
  // that end at or before s. A token that ends exactly where the occurrence starts does not count.
  auto it = std::lower_bound(tokens.begin(), tokens.end(), s,
                             [](const Span& t, std::size_t v) { return t.second <= v; });
  for (; it != tokens.end() && it->first < e; ++it) {
    // For an occurrence from 5 to 15, a token from 8 to 14 is strictly inside and ignored. One
    // from 12 to 18 sticks out and one from 5 to 15 is equal, so either of them blocks the
    // replacement.
    const bool strictly_inside = s <= it->first && it->second <= e && (s < it->first || it->second < e);
    if (!strictly_inside) return true;
  }
  return false;
}

db::DbError search_failed(const RegexError& e) { return db::DbError::filter(e.message); }

// The folder that holds the home folder, by the usual path rules: trailing and repeated slashes
// do not count, a root has no parent, and a single relative name has an empty one.
std::string parent_of(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For /Users/jane/ the trailing slash goes first, the last slash is then at 6, and the result is
  // /Users. For /jane it is at 0, which gives the root.
  path = path.substr(0, end);
  if (path == "/" || path.empty()) return "";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::size_t p = slash;
  while (p > 0 && path[p - 1] == '/') --p;
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string lowered(std::string_view s) { return text::ascii_lower(s); }

void sort_spans(std::vector<ReplacementSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
}

}  // namespace

Redactor::Redactor(const Aliases& aliases, DeviceFacts facts) : aliases_(aliases), facts_(std::move(facts)) {
  // Own names: the longer first, the computer name first on a tie, a repeated name once.
  std::vector<std::string> own;
  const auto usable = [](const std::optional<std::string>& n) { return n && n->size() >= 3; };
  if (usable(facts_.computer_name)) own.push_back(*facts_.computer_name);
  if (usable(facts_.local_host_name)) {
    const std::string& local = *facts_.local_host_name;
    if (own.empty()) {
      own.push_back(local);
    } else if (own.front() != local) {
      // The order sets priority, because redact_text_with() lets the first name that claims some
      // bytes keep them. With Mac and Janes-Mac the nine-byte name goes to the front, so it is
      // replaced as a whole and not just in its last three bytes.
      if (local.size() > own.front().size()) {
        own.insert(own.begin(), local);
      } else {
        own.push_back(local);
      }
    }
  }
  for (const std::string& name : own) {
    if (auto p = name_pattern(name, !is_common_name(name))) own_names_.push_back({name, std::move(*p)});
  }
  if (facts_.serial_number && facts_.serial_number->size() >= 6) {
    if (auto re = literal_regex(*facts_.serial_number)) serial_.emplace(*facts_.serial_number, std::move(*re));
  }
  if (facts_.user_name && facts_.user_name->size() >= 3) {
    user_ = name_pattern(*facts_.user_name, !is_common_name(*facts_.user_name));
  }
  if (facts_.home_folder) {
    const std::string& home = *facts_.home_folder;
    home_drive_form_ = drive_form(home);
    if (home_drive_form_) {
      std::string pattern;
      std::size_t from = 0;
      bool any = false;
      // The loop runs one position past the end so that the last part is added as well.
      // C:\Users\jane gives C:, Users and jane, joined by a class that accepts one or more slashes
      // of either kind. Empty parts from repeated separators are skipped.
      for (std::size_t i = 0; i <= home.size(); ++i) {
        if (i == home.size() || home[i] == '/' || home[i] == '\\') {
          if (i > from) {
            if (any) pattern += "[\\\\/]+";
            pattern += literal_pattern(std::string_view(home).substr(from, i - from));
            any = true;
          }
          from = i + 1;
        }
      }
      if (any) home_ = Regex::compile(pattern, {.caseless = true});
    } else {
      home_ = literal_regex(home);
    }
  }
}

// Asks the redactor's own cache before the store; real_tokens() reads the same list to recognise
// tokens already handed out. An error is returned but not cached, so the next request tries the
// store again.
Result<std::string> Redactor::token(Kind kind, std::string_view value) const {
  // A row keeps its token for as long as it exists, so one redactor asks the store once per value.
  for (const auto& [k, v, t] : tokens_) {
    if (k == kind && v == value) return t;
  }
  auto t = aliases_.alias_for(kind, value, false);
  if (t) tokens_.emplace_back(kind, std::string(value), *t);
  return t;
}

Result<KnownNames> Redactor::known_names() const {
  auto wifi = aliases_.known_wifi();
  if (!wifi) return std::unexpected(wifi.error());
  auto printers = aliases_.known_printers();
  if (!printers) return std::unexpected(printers.error());
  return KnownNames{std::move(*wifi), std::move(*printers)};
}

Result<std::string> Redactor::redact_text(std::string_view text) const {
  auto known = known_names();
  if (!known) return std::unexpected(known.error());
  return redact_text_with(text, *known, true, true);
}

Result<std::string> Redactor::home_step(std::string t) const {
  const auto found = home_->find_all(t);
  if (!found) return std::unexpected(search_failed(found.error()));
  const std::vector<Span>& matches = *found;
  if (matches.empty()) return t;
  // The user name is preferred as the value behind the token, so the home folder and the user name
  // step share one alias.
  const std::string& subject = facts_.user_name ? *facts_.user_name : *facts_.home_folder;
  auto u = token(Kind::User, subject);
  if (!u) return std::unexpected(u.error());
  std::string out;
  out.reserve(t.size());
  std::size_t pos = 0;
  const std::string parent = home_drive_form_ ? std::string() : parent_of(*facts_.home_folder);
  for (const auto& [s, e] : matches) {
    out.append(t, pos, s - pos);
    if (home_drive_form_) {
      const std::string_view m = std::string_view(t).substr(s, e - s);
      // The match may be only the start of a longer folder name. In C:\Users\jane2 or
      // C:\Users\jane_old the next character shows that this is another folder, and the match is
      // copied as it stands.
      const bool glued = e < t.size() && [&] {
        const char32_t next = text::char_at(t, e).cp;
        return next == '_' || text::is_alphanumeric(next);
      }();
      if (glued) {
        out += m;
      } else {
        // Keeps the folders in front as the text wrote them, with their slashes and case, and
        // swaps only the last name.
        const std::size_t sep = m.find_last_of("/\\");
        if (sep != std::string_view::npos) out += m.substr(0, sep + 1);
        out += *u;
      }
    } else {
      out += parent;
      out += '/';
      out += *u;
    }
    pos = e;
  }
  out.append(t, pos);
  return out;
}

Result<std::string> Redactor::redact_text_with(std::string_view input, const KnownNames& known, bool printers,
                                               bool wifi) const {
  std::string t(input);

  // 1. The home folder.
  if (home_ && facts_.home_folder) {
    // This comes before the name steps because the pattern needs the whole path, which would no
    // longer match once a token had replaced a part of it.
    auto r = home_step(std::move(t));
    if (!r) return r;
    t = std::move(*r);
  }

  // 2. Printers.
  if (printers) {
    if (auto r = replace_known(t, known, true); !r) return std::unexpected(r.error());
  }

  // 3. This computer's own names.
  if (!own_names_.empty()) {
    // Matches are byte offsets, so the lowered copy has to be made from the current text, after
    // the steps above have moved things. It has the same length, so a position in one is valid in
    // the other.
    const std::string low = lowered(t);
    auto tokens = real_tokens(t, known);
    if (!tokens) return std::unexpected(tokens.error());
    Covered taken(t.size());
    std::vector<ReplacementSpan> spans;
    for (const OwnName& own : own_names_) {
      auto found = find_name(own.pattern, t, low, true);
      if (!found) return std::unexpected(search_failed(found.error()));
      std::erase_if(*found, [&](const Span& f) {
        return touches_token(*tokens, f.first, f.second) || taken.overlaps(f.first, f.second);
      });
      if (found->empty()) continue;
      auto h = token(Kind::Host, own.name);
      if (!h) return std::unexpected(h.error());
      for (const Span& f : *found) {
        taken.add(f.first, f.second);
        spans.push_back({f.first, f.second, *h});
      }
    }
    sort_spans(spans);
    if (!spans.empty()) t = apply_spans(t, spans);
  }

  // 4. The serial number, inside longer words too.
  if (serial_) {
    const auto matches = serial_->second.find_all(t);
    if (!matches) return std::unexpected(search_failed(matches.error()));
    if (!matches->empty()) {
      auto s = token(Kind::Serial, serial_->first);
      if (!s) return std::unexpected(s.error());
      std::string out;
      std::size_t pos = 0;
      for (const auto& [b, e] : *matches) {
        out.append(t, pos, b - pos);
        out += *s;
        pos = e;
      }
      out.append(t, pos);
      t = std::move(out);
    }
  }

  // 5. The user name.
  if (facts_.user_name && user_) {
    const std::string low = lowered(t);
    const auto found = find_name(*user_, t, low, false);
    if (!found) return std::unexpected(search_failed(found.error()));
    if (!found->empty()) {
      auto u = token(Kind::User, *facts_.user_name);
      if (!u) return std::unexpected(u.error());
      std::vector<ReplacementSpan> spans;
      spans.reserve(found->size());
      for (const Span& f : *found) spans.push_back({f.first, f.second, *u});
      t = apply_spans(t, spans);
    }
  }

  // 6. Hardware addresses: one token per address, however it is written.
  {
    // The candidates go straight to apply_spans(), so find_macs() has to deliver them in text
    // order and without overlaps.
    const auto candidates = find_macs(t);
    if (!candidates) return std::unexpected(search_failed(candidates.error()));
    if (!candidates->empty()) {
      std::vector<ReplacementSpan> spans;
      spans.reserve(candidates->size());
      for (const MacCandidate& c : *candidates) {
        auto m = token(Kind::Mac, c.canonical);
        if (!m) return std::unexpected(m.error());
        spans.push_back({c.start, c.end, std::move(*m)});
      }
      t = apply_spans(t, spans);
    }
  }

  // 7. Wi-Fi networks.
  if (wifi) {
    if (auto r = replace_known(t, known, false); !r) return std::unexpected(r.error());
  }
  return t;
}

Result<std::vector<Span>> Redactor::real_tokens(std::string_view text, const KnownNames& known) const {
  std::vector<Span> out;
  const auto names = [](std::string_view run) { return [run](const KnownName& k) { return k.token == run; }; };
  for (const Span& span : alias_token_spans(text)) {
    const std::string_view run = text.substr(span.first, span.second - span.first);
    bool real = std::any_of(tokens_.begin(), tokens_.end(), [&](const auto& t) { return std::get<2>(t) == run; }) ||
                std::any_of(known.printers.begin(), known.printers.end(), names(run)) ||
                std::any_of(known.wifi.begin(), known.wifi.end(), names(run));
    if (!real) {
      // Both answers of the store are remembered, so a run that only looks like a token is looked
      // up once. If this redactor later hands out that very token, the check of tokens_ above
      // finds it first and the remembered no is not used.
      const auto seen =
          std::find_if(looked_up_.begin(), looked_up_.end(), [&](const auto& l) { return l.first == run; });
      if (seen != looked_up_.end()) {
        real = seen->second;
      } else {
        auto found = aliases_.resolve(run);
        if (!found) return std::unexpected(found.error());
        real = found->has_value();
        looked_up_.emplace_back(std::string(run), real);
      }
    }
    if (real) out.push_back(span);
  }
  return out;
}

Result<void> Redactor::replace_known(std::string& text, const KnownNames& known, bool printers) const {
  // Printer names stand alone; Wi-Fi names also before a band or number (MyNet5G).
  const std::vector<KnownName>& entries = printers ? known.printers : known.wifi;
  if (entries.empty()) return {};
  auto tokens = real_tokens(text, known);
  if (!tokens) return std::unexpected(tokens.error());
  return replace_names(text, entries, !printers, *tokens);
}

Result<void> replace_names(std::string& out, const std::vector<KnownName>& entries, bool trailing_digits,
                           std::span<const Span> tokens) {
  if (entries.empty()) return {};
  // This is a view of out, so out must stay untouched until apply_spans() has built the new
  // string. Each entry is thus searched in the text as it came in, and a token put in for one
  // entry cannot be matched by the next.
  const std::string_view text = out;
  const std::string low = lowered(text);
  std::vector<ReplacementSpan> accepted;
  Covered taken(text.size());
  const PairIndex index(low);
  for (const KnownName& entry : entries) {
    if (!index.may_occur(entry.pattern)) continue;
    const auto found = find_name(entry.pattern, text, low, trailing_digits);
    if (!found) return std::unexpected(search_failed(found.error()));
    for (const Span& f : *found) {
      // Bytes taken by an earlier entry are closed to later ones, so the order of the list decides
      // between overlapping names.
      if (touches_token(tokens, f.first, f.second) || taken.overlaps(f.first, f.second)) continue;
      taken.add(f.first, f.second);
      accepted.push_back({f.first, f.second, entry.token});
    }
  }
  if (accepted.empty()) return {};
  sort_spans(accepted);
  out = apply_spans(text, accepted);
  return {};
}

// The spans must ascend and must not overlap, or span.start - pos would wrap below zero.
std::string apply_spans(std::string_view text, const std::vector<ReplacementSpan>& spans) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const ReplacementSpan& span : spans) {
    out.append(text, pos, span.start - pos);
    out += span.token;
    pos = span.end;
    // A number right after a token would read as part of it. With WIFI_2 for MyNet, MyNet5G
    // becomes WIFI_2 5G and not WIFI_25G, which would look like another token.
    if (pos < text.size() && text::is_numeric(text::char_at(text, pos).cp)) out += ' ';
  }
  out.append(text, pos);
  return out;
}

}  // namespace core::redact
