/*
 * Turns process listings into a ranking of the busiest apps. A source's snapshot holds the parsed
 * process rows, the bundle ids of running apps and, on request, energy readings; `top_apps` groups
 * the rows by the name its classifier gives, sorts the groups, cuts them to the limit and finds an
 * id for each. `TopApps::run` and `watch_look` both take this path, the latter with a lighter
 * snapshot that also names the front app. The parsers skip lines they cannot read, so a failed or
 * odd probe leads to fewer details rather than an error.
 */
#include "app/functions/apps/apps.hpp"

#include <algorithm>

#include "app/core/interfaces/interfaces.hpp"
#include "app/functions/system/report.hpp"
#include "app/functions/system/scan.hpp"
#include "app/functions/system/system.hpp"
#include "common/text/utf8.hpp"

namespace functions::apps {

namespace scan = functions::system::scan;
using core::interfaces::output_lines;
using functions::system::read_i64;
using functions::system::read_u64;

namespace {

using namespace std::chrono_literals;

// Any byte of a non-ASCII character counts as part of a word, and a position past the end does
// not.
bool is_word_char(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  const char c = s[i];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where the digits that start at `i` end, or `i` when none do.
std::size_t digits_end(std::string_view s, std::size_t i) { return scan::skip_digits(s, i); }

// "^\s*\d+\)\s+" followed by a quotation mark: the offset of that mark, or nothing.
std::optional<std::size_t> entry_quote(std::string_view line) {
  std::size_t i = scan::skip_ws(line, 0);
  const std::size_t d = digits_end(line, i);
  if (d == i || d >= line.size() || line[d] != ')') return std::nullopt;
  i = scan::skip_ws(line, d + 1);
  // At least one blank must stand between the ")" and the quotation mark.
  if (i == d + 1 || i >= line.size() || line[i] != '"') return std::nullopt;
  return i;
}

// The name of an entry's first line: the shortest quoted text followed by blanks and "ASN".
std::optional<std::string> entry_name(std::string_view line, std::size_t quote) {
  // The search starts two past the opening mark, so a name has at least one character. Marks
  // inside a name are passed over: `1) "A "B" C" ASN:` gives `A "B" C`.
  for (std::size_t k = line.find('"', quote + 2); k != std::string_view::npos; k = line.find('"', k + 1)) {
    const std::size_t a = scan::skip_ws(line, k + 1);
    if (a > k + 1 && line.substr(a).starts_with("ASN")) return std::string(line.substr(quote + 1, k - quote - 1));
  }
  return std::nullopt;
}

// The text after `prefix` (itself after optional blanks), or nothing.
std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
  const std::string_view rest = line.substr(scan::skip_ws(line, 0));
  if (!rest.starts_with(prefix)) return std::nullopt;
  return rest.substr(prefix.size());
}

// bundleID="<id>": the identifier, one or more characters other than a quotation mark.
std::optional<std::string> bundle_id_line(std::string_view line) {
  const auto rest = after(line, "bundleID=\"");
  if (!rest) return std::nullopt;
  // The first closing mark ends the id, and whatever follows it on the line is ignored.
  const std::size_t q = rest->find('"');
  if (q == std::string_view::npos || q == 0) return std::nullopt;
  return std::string(rest->substr(0, q));
}

// bundle path="<path>" up to the last quotation mark, which only blanks may follow.
std::optional<std::string> bundle_path_line(std::string_view line) {
  auto rest = after(line, "bundle path=\"");
  if (!rest) return std::nullopt;
  std::string_view body = *rest;
  while (!body.empty()) {
    const std::size_t last = body.size() - 1;
    if (body[last] == '"') break;
    // Steps back over UTF-8 continuation bytes to the start of the last character, so that a blank
    // of several bytes is recognised whole.
    std::size_t start = last;
    while (start > 0 && (static_cast<unsigned char>(body[start]) & 0xC0) == 0x80) --start;
    if (!scan::ws_at(body, start)) return std::nullopt;
    body = body.substr(0, start);
  }
  // What is left must be the closing mark and at least one character of path before it.
  if (body.size() < 2) return std::nullopt;
  return std::string(body.substr(0, body.size() - 1));
}

// pid = <digits> at a word boundary: the digits, or nothing.
std::optional<std::string_view> pid_line(std::string_view line) {
  const auto rest = after(line, "pid = ");
  if (!rest) return std::nullopt;
  const std::size_t d = digits_end(*rest, 0);
  // "pid = 42 type" gives "42", while "pid = 42x" gives nothing.
  if (d == 0 || is_word_char(*rest, d)) return std::nullopt;
  return rest->substr(0, d);
}

// The closing slash in each prefix keeps a folder such as "/binary" from matching. Everything
// below "/usr/", including "/usr/local/", counts as system.
bool is_system_path(std::string_view command) {
  for (std::string_view p : {"/System/", "/usr/", "/sbin/", "/bin/", "/Library/Apple/"}) {
    if (command.starts_with(p)) return true;
  }
  return false;
}

// The bundle's name: after its last "/", without any trailing ".app".
std::string bundle_name(std::string_view bundle) {
  // "/Applications/Mail.app" gives "Mail".
  const std::size_t slash = bundle.rfind('/');
  std::string_view name = slash == std::string_view::npos ? bundle : bundle.substr(slash + 1);
  while (name.ends_with(".app")) name.remove_suffix(4);
  return std::string(name);
}

// What the processes of one name add up to. `energy` stays empty until one of them has a reading,
// `bundle_path` and `listed` keep the first value found, and `kind` is that of the last row.
struct Totals {
  std::optional<double> energy;
  std::optional<std::string> bundle_path;
  std::optional<Listed> listed;
  std::string kind;
  double cpu = 0;
  std::uint64_t memory_kib = 0;
};

}  // namespace

// The path is tried first because different bundles can share a name. An unknown path still falls
// back to the name.
std::optional<std::string> BundleIds::get(const std::optional<std::string>& bundle_path, const std::string& name) const {
  if (bundle_path) {
    if (const auto it = by_path.find(*bundle_path); it != by_path.end()) return it->second;
  }
  if (const auto it = by_name.find(name); it != by_name.end()) return it->second;
  return std::nullopt;
}

// `  412  12.5  20480 /Applications/Mail.app/Contents/MacOS/Mail` gives pid 412, 12.5 % and 20480
// KiB. A line that breaks the pattern, such as the column heading, is skipped. The command is the
// last column, so it may contain blanks.
std::vector<ProcessRow> parse_ps(std::string_view text) {
  std::vector<ProcessRow> rows;
  for (std::string_view line : output_lines(text)) {
    // ^\s*(\d+)\s+([\d.]+)\s+(\d+)\s+(.+?)\s*$
    std::size_t i = scan::skip_ws(line, 0);
    const std::size_t pid_end = digits_end(line, i);
    if (pid_end == i) continue;
    const std::string_view pid = line.substr(i, pid_end - i);
    i = scan::skip_ws(line, pid_end);
    if (i == pid_end) continue;
    // Takes digits and dots in any mix, so "1.2.3" gets this far; whether it is a number is left
    // to `read_f64` below.
    std::size_t cpu_end = i;
    while (cpu_end < line.size()) {
      const std::size_t d = digits_end(line, cpu_end);
      if (d > cpu_end) {
        cpu_end = d;
      } else if (line[cpu_end] == '.') {
        ++cpu_end;
      } else {
        break;
      }
    }
    if (cpu_end == i) continue;
    const std::string_view cpu = line.substr(i, cpu_end - i);
    i = scan::skip_ws(line, cpu_end);
    if (i == cpu_end) continue;
    const std::size_t rss_end = digits_end(line, i);
    if (rss_end == i) continue;
    const std::string_view rss = line.substr(i, rss_end - i);
    i = scan::skip_ws(line, rss_end);
    if (i == rss_end) continue;
    const std::string_view command = tovelo_common::text::trim_white_space(line.substr(i));
    if (command.empty()) continue;
    const auto p = read_i64(pid);
    const auto c = scan::read_f64(cpu);
    const auto r = read_u64(rss);
    if (!p || !c || !r) continue;
    rows.push_back({std::string(command), *p, *c, *r});
  }
  return rows;
}

// Depends on the order of lines within an entry: the quoted name, then the bundle id, then the
// path, then the pid. A path or pid that comes before its id is not recorded.
BundleIds parse_lsappinfo(std::string_view text) {
  BundleIds ids;
  std::optional<std::string> name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> bundle_path;
  for (std::string_view line : output_lines(text)) {
    if (const auto quote = entry_quote(line)) {
      // The name may be empty here when no "ASN" follows it; the entry's path and pid can still be
      // recorded, just not its name.
      name = entry_name(line, *quote);
      // Without these resets, an entry lacking an id of its own would hand the previous app's id
      // to its pid.
      bundle_id.reset();
      bundle_path.reset();
    } else if (auto id = bundle_id_line(line)) {
      if (name) ids.by_name[*name] = *id;
      bundle_id = std::move(id);
    } else if (auto path = bundle_path_line(line)) {
      if (bundle_id) ids.by_path[*path] = *bundle_id;
      bundle_path = std::move(path);
    } else if (const auto digits = pid_line(line)) {
      const auto pid = read_i64(*digits);
      if (pid && bundle_id) {
        ids.by_pid[*pid] = Listed{*bundle_id, bundle_path};
        bundle_path.reset();
      }
      // The id is used up by the pid line, so a second pid in the same entry records nothing.
      bundle_id.reset();
    }
  }
  return ids;
}

// The front marker stands on the entry's first line and the id on a later one, so the marker is
// remembered until the next entry begins.
std::optional<std::string> front_app_id(std::string_view text) {
  bool in_front = false;
  for (std::string_view line : output_lines(text)) {
    if (entry_quote(line)) {
      in_front = line.find("(in front)") != std::string_view::npos;
    } else if (in_front) {
      if (auto id = bundle_id_line(line)) return id;
    }
  }
  return std::nullopt;
}

EnergyMap parse_top_power(std::string_view text) {
  EnergyMap energy;
  for (std::string_view line : output_lines(text)) {
    const auto w = functions::system::words(line);
    if (w.size() < 2) continue;
    const auto pid = read_i64(w[0]);
    std::string_view power = w[1];
    // `top` can put a plus sign before the value; it is removed so that only the number is read.
    if (power.starts_with('+')) power.remove_prefix(1);
    const auto value = scan::read_f64(power);
    // `snapshot` asks `top` for two samples, so a pid can appear twice; the later reading replaces
    // the earlier one.
    if (pid && value) energy[*pid] = *value;
  }
  return energy;
}

Classification classify(std::string_view command) {
  Classification c;
  const bool system = is_system_path(command);
  // The first ".app/" decides, so helpers nested in a bundle count towards the outer app.
  // "/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B" gets the name "A" and is not
  // a main process.
  const std::size_t app = command.find(".app/");
  if (app != std::string_view::npos) {
    const std::string_view bundle = command.substr(0, app + 4);
    c.name = bundle_name(bundle);
    // "/Applications/" may stand anywhere in the path and is tested before the system prefixes, so
    // an app under "/System/Applications/" is an "app", not "system".
    c.kind = command.find("/Applications/") != std::string_view::npos ? "app" : system ? "system" : "background";
    c.bundle_path = std::string(bundle);
    const std::string_view inside = command.substr(app + 4);
    // The 16 is the length of "/Contents/MacOS/"; the prefix test before it guarantees that the
    // text is that long.
    c.main_process = inside.starts_with("/Contents/MacOS/") && inside.substr(16).find(".app/") == std::string_view::npos;
  } else {
    const std::size_t slash = command.rfind('/');
    c.name = std::string(slash == std::string_view::npos ? command : command.substr(slash + 1));
    c.kind = system ? "system" : "background";
  }
  return c;
}

Classification classify_row(const ProcessRow& row) { return classify(row.command); }

// Makes an id from a name when no bundle id is known. Each character that is not allowed, not each
// byte, becomes one "-": "Café Bar" gives "Caf--Bar". Different names can therefore end up with
// the same id.
std::string app_id_from_name(std::string_view name) {
  std::string id;
  for (std::size_t i = 0; i < name.size();) {
    const scan::Char c = scan::char_at(name, i);
    const bool keep = c.cp < 0x80 && ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= 'A' && c.cp <= 'Z') ||
                                      (c.cp >= '0' && c.cp <= '9') || c.cp == '.' || c.cp == '_' || c.cp == '-');
    id.push_back(keep ? static_cast<char>(c.cp) : '-');
    i += c.len;
  }
  const auto alnum = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); };
  // These steps give an id of 2 to 255 characters that starts with a letter or digit: "R" becomes
  // "Rx" and "_a" becomes "app-_a". The text is plain ASCII by now, so cutting it cannot split a
  // character.
  if (id.empty() || !alnum(id.front())) id.insert(0, "app-");
  if (id.size() == 1) id.push_back('x');
  if (id.size() > 255) id.resize(255);
  return id;
}

nlohmann::json top_apps(const std::vector<ProcessRow>& rows, const EnergyMap* energy, const BundleIds& bundles,
                        std::string_view sort_by, std::size_t limit, const Classifier& classifier) {
  std::map<std::string, Totals> groups;
  double total = 0;
  for (const ProcessRow& row : rows) {
    Classification c = classifier(row);
    Totals& g = groups[c.name];
    g.cpu += row.cpu;
    g.memory_kib += row.rss_kib;
    g.kind = std::move(c.kind);
    if (!g.bundle_path && c.bundle_path) g.bundle_path = std::move(c.bundle_path);
    // Only a main process may supply the listed entry, so a helper with a bundle id of its own
    // does not rename the whole app.
    if (!g.listed && c.main_process) {
      if (const auto it = bundles.by_pid.find(row.pid); it != bundles.by_pid.end()) g.listed = it->second;
    }
    if (energy != nullptr) {
      if (const auto it = energy->find(row.pid); it != energy->end()) g.energy = g.energy.value_or(0) + it->second;
    }
    total += row.cpu;
  }

  // Holds pointers into `groups`, which must not change from here on.
  std::vector<std::pair<const std::string*, const Totals*>> order;
  order.reserve(groups.size());
  for (const auto& [name, t] : groups) order.emplace_back(&name, &t);
  const auto key = [&](const Totals& t) -> double {
    if (sort_by == "memory") return static_cast<double>(t.memory_kib);
    // The factor lets energy outweigh processor use: energy 3 with 5 % scores 3005, energy 0.5
    // with 90 % scores 590. Without readings the order is by processor use.
    if (sort_by == "energy") return t.cpu + 1000 * t.energy.value_or(0);
    return t.cpu;
  };
  // The groups come out of the map in name order and the sort is stable, so equal scores stay
  // sorted by name.
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return key(*a.second) > key(*b.second); });
  if (order.size() > limit) order.resize(limit);

  nlohmann::json apps = nlohmann::json::array();
  for (const auto& [name, t] : order) {
    std::string app_id;
    // The id comes from the best source there is: the process's own listing, then the bundle's
    // path or name, then one made from the group's name.
    if (t->listed) {
      app_id = t->listed->bundle_id;
    } else if (auto id = bundles.get(t->bundle_path, *name)) {
      app_id = std::move(*id);
    } else {
      app_id = app_id_from_name(*name);
    }
    std::string shown = *name;
    if (t->listed && t->listed->bundle_path && t->listed->bundle_path->ends_with(".app") && t->bundle_path) {
      shown = bundle_name(*t->listed->bundle_path);
    }
    // Memory is rounded down to whole units: 1,500,000 KiB gives 1464. `energy_impact` is null
    // when no process of the group had a reading.
    apps.push_back({{"app_id", std::move(app_id)},
                    {"name", std::move(shown)},
                    {"cpu_percent", functions::system::round1(t->cpu)},
                    {"memory_mb", t->memory_kib / 1024},
                    {"energy_impact", t->energy ? nlohmann::json(functions::system::round1(*t->energy)) : nlohmann::json()},
                    {"kind", t->kind}});
  }
  // The total covers every row, including the groups cut off by `limit`.
  return {{"apps", std::move(apps)}, {"total_cpu_percent", functions::system::round1(total)}};
}

Snapshot MacSource::snapshot(bool energy, bool watch) const {
  Snapshot s;
  if (const auto text = prober_.probe_with("/bin/ps", {"-Ao", "pid,pcpu,rss,comm", "-r"}, {}, 5s)) {
    s.rows = parse_ps(*text);
  }
  // Without rows `watch_look` gives no result, so the remaining probe is not worth running.
  if (watch && s.rows.empty()) return s;
  // Energy needs a second, slower probe of up to 12 seconds, which a watch round never runs.
  if (energy && !watch) {
    if (const auto text = prober_.probe_with(
            "/usr/bin/top", {"-l", "2", "-o", "power", "-n", "60", "-stats", "pid,power,command"}, {}, 12s)) {
      s.energy = parse_top_power(*text);
    }
  }
  // If this probe fails, the empty text leaves the bundle tables empty and `top_apps` makes the
  // ids from names.
  const std::string listing = prober_.probe_with("/usr/bin/lsappinfo", {"list"}, {}, 5s).value_or("");
  s.bundles = parse_lsappinfo(listing);
  if (watch) s.front_app_id = front_app_id(listing);
  return s;
}

// None means that no processes could be read, which differs from a listing without a busy app.
// Only the five busiest groups are passed on.
std::optional<WatchLook> watch_look(const Source& source) {
  Snapshot s = source.snapshot(false, true);
  if (s.rows.empty()) return std::nullopt;
  return WatchLook{top_apps(s.rows, nullptr, s.bundles, "cpu", 5, s.classifier), std::move(s.front_app_id)};
}

std::optional<WatchLook> watch_look() { return watch_look(*this_system()); }

core::runtime::BuiltinResult TopApps::run(const nlohmann::json& params) const {
  std::string sort_by = "cpu";
  std::size_t limit = 5;
  if (params.is_object()) {
    if (const auto it = params.find("sort_by"); it != params.end() && it->is_string()) sort_by = it->get<std::string>();
    // Only a plain whole number counts; a sign, a fraction or an exponent gives the default.
    if (const auto it = params.find("limit"); it != params.end() && it->is_number_unsigned()) {
      // A limit of 0 becomes 1 and one of 50 becomes 10.
      limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, 10));
    }
  }
  // Any other `sort_by` text is passed on as it is, and `top_apps` treats an unknown one as "cpu".
  const Snapshot s = source_->snapshot(sort_by == "energy", false);
  return top_apps(s.rows, s.energy ? &*s.energy : nullptr, s.bundles, sort_by, limit, s.classifier);
}

}  // namespace functions::apps
