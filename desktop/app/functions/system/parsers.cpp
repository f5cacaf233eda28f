/*
 * Turns the text printed by system tools and kernel files into typed readings, without starting a
 * tool or opening a file itself. The scan helpers move an index through UTF-8 text one character
 * at a time; the word splitter and number readers build on them, and the parsers for each tool
 * build on those. Input that can't be read gives nothing, an empty list or a neutral value such as
 * 0 or "unknown". Views handed between the helpers point into the caller's text, so whatever goes
 * into a result is copied to a string first. No state is kept between calls.
 */
#include <plist/plist.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "app/core/auth/device.hpp"
#include "app/core/interfaces/interfaces.hpp"
#include "app/functions/system/scan.hpp"
#include "app/functions/system/system.hpp"
#include "common/json/reader.hpp"
#include "common/text/utf8.hpp"

namespace functions::system {

using core::interfaces::output_lines;
using tovelo_common::text::trim_white_space;

namespace scan {

namespace {
// ASCII white space as the Unicode property has it (tab to carriage return, and the blank).
bool ascii_ws(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }
}  // namespace

// Gives the index of the first character at or after i that is not white space, or the size of s
// at its end. ASCII is tested by byte and only bytes from 0x80 up are decoded, so i must stand at
// the start of a character.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!ascii_ws(b)) break;
      ++i;
      continue;
    }
    const Char c = char_at(s, i);
    if (!tovelo_common::text::is_white_space(c.cp)) break;
    i += c.len;
  }
  return i;
}

// Digits of other scripts count too, not just 0 to 9. A run accepted here can therefore still be
// refused by read_u64, which takes ASCII digits only.
std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < '0' || b > '9') break;
      ++i;
      continue;
    }
    const Char c = char_at(s, i);
    if (!(c.cp < 0x80 ? (c.cp >= '0' && c.cp <= '9') : u_isdigit(static_cast<UChar32>(c.cp)))) break;
    i += c.len;
  }
  return i;
}

// The end of the text is not white space, so loops that look for a blank must test the bound
// themselves, as words() does.
bool ws_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  const auto b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? ascii_ws(b) : tovelo_common::text::is_white_space(char_at(s, i).cp);
}

// The whole text must be one number: "1.5" is read, while "1.2.3" stops at the second dot and
// gives nothing. from_chars ignores the locale and takes no leading blank or plus sign.
std::optional<double> read_f64(std::string_view t) {
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (t.empty() || r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// The capture of `"<prefix>\s*=\s*(\d+)"` at the first place where it matches.
std::optional<std::string_view> number_after(std::string_view text, std::string_view prefix) {
  for (std::size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::size_t i = skip_ws(text, at + prefix.size());
    // A prefix without "=" after it is passed over and the search resumes one byte further on.
    if (i >= text.size() || text[i] != '=') continue;
    i = skip_ws(text, i + 1);
    const std::size_t end = skip_digits(text, i);
    // A view into text, valid only as long as the caller's buffer.
    if (end > i) return text.substr(i, end - i);
  }
  return std::nullopt;
}

}  // namespace scan

namespace {

// plist_t is a plain void pointer, so the unique_ptr that owns a tree needs this deleter.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

std::optional<std::string> trimmed_nonempty(std::string_view s) {
  const std::string_view t = trim_white_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Null when o is not an object or lacks the key, which lets callers walk unexpected JSON without
// exceptions. The pointer leads into o and must not outlive it.
const nlohmann::json* member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// A string member that is not blank, trimmed.
std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  const nlohmann::json* v = member(o, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return trimmed_nonempty(v->get_ref<const std::string&>());
}

// Reads a number that is followed by its unit: "16 GB" gives 16.
std::optional<std::int64_t> first_word_i64(std::string_view s) {
  const auto w = words(s);
  if (w.empty()) return std::nullopt;
  return read_i64(w.front());
}

}  // namespace

std::optional<std::int64_t> read_i64(std::string_view text) { return core::auth::parse_i64(text); }

// One leading plus is dropped, and the rest must be ASCII digits throughout: "+42" gives 42, while
// "", "-1" and "++1" give nothing. The digits are checked first because from_chars would accept
// "12x" as 12. A value above 64 bits gives nothing instead of wrapping.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

// Splits at runs of Unicode white space, so no word is empty and blank text gives an empty list.
// The words are views into text, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = scan::skip_ws(text, 0);
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && !scan::ws_at(text, i)) i += scan::char_at(text, i).len;
    out.push_back(text.substr(start, i - start));
    i = scan::skip_ws(text, i);
  }
  return out;
}

// ---- the Mac's tools ----

BatteryReading parse_ioreg_battery(std::string_view text) {
  BatteryReading b;
  // The absence of this key is taken as a machine without a battery.
  if (text.find("CycleCount") == std::string_view::npos) return b;
  b.present = true;
  b.cycles = ioreg_number(text, "CycleCount");
  auto full = ioreg_number(text, "FullChargeCapacity");
  if (!full) full = ioreg_number(text, "AppleRawMaxCapacity");
  const auto design = ioreg_number(text, "DesignCapacity");
  // 4500 of 5000 gives 4500 * 100 / 5000 = 90. Testing design first avoids a division by zero, and
  // a battery above its design capacity is capped at 100.
  if (full && design && *design > 0) b.max_capacity_percent = std::min<std::int64_t>(*full * 100 / *design, 100);
  const auto failure = ioreg_number(text, "PermanentFailureStatus");
  // A missing status is no fault; only a reported value other than 0 is.
  b.fault = failure && *failure != 0;
  return b;
}

std::optional<std::int64_t> ioreg_number(std::string_view text, std::string_view key) {
  // With its quotes the key matches only as a whole: "MaxCapacity" is not found inside
  // "AppleRawMaxCapacity".
  const std::string quoted = "\"" + std::string(key) + "\"";
  const auto digits = scan::number_after(text, quoted);
  if (!digits) return std::nullopt;
  return read_i64(*digits);
}

// In "InternalBattery-0 (id=12)", a tab and "85%;", the blank before the bracket has no digit
// after it, the tab has, and the result is 85. Lines without the tag are never searched.
std::optional<std::int64_t> parse_pmset(std::string_view text) {
  constexpr std::string_view tag = "InternalBattery";
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    std::size_t i = at + tag.size();
    const std::size_t line_end = std::min(text.find('\n', i), text.size());
    // The earliest blank on the line that is followed by one to three digits and "%".
    while (i < line_end) {
      const scan::Char c = scan::char_at(text, i);
      if (tovelo_common::text::is_white_space(c.cp)) {
        const std::size_t from = i + c.len;
        std::size_t end = from;
        int count = 0;
        // skip_digits serves only as a test for a digit here; the index moves by one character, so
        // at most three are taken. "1000%" stops at "100", finds no "%" and does not match.
        while (count < 3 && end < text.size() && scan::skip_digits(text, end) > end) {
          end += scan::char_at(text, end).len;
          ++count;
        }
        if (count > 0 && end < text.size() && text[end] == '%') {
          const auto v = read_i64(text.substr(from, end - from));
          // A matched percentage above 100 ends the search with nothing; later batteries are not
          // tried.
          if (v && *v >= 0 && *v <= 100) return v;
          return std::nullopt;
        }
      }
      i += c.len;
    }
  }
  return std::nullopt;
}

// Reads the first row below the heading only: word 1 is the total and word 3 the available space,
// in the blocks df was asked for. "/dev/disk1 1000 400 600" gives 1000 and 600.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_df(std::string_view text) {
  const auto lines = output_lines(text);
  if (lines.size() < 2) return std::nullopt;
  const auto f = words(lines[1]);
  if (f.size() < 4) return std::nullopt;
  const auto total = read_u64(f[1]);
  const auto avail = read_u64(f[3]);
  if (!total || !avail) return std::nullopt;
  return std::pair{*total, *avail};
}

std::vector<DfVolume> parse_df_volumes(std::string_view text) {
  std::vector<DfVolume> out;
  const auto lines = output_lines(text);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto f = words(lines[n]);
    // The mount point is the ninth word in this layout, so shorter rows and file systems not under
    // /dev/ are dropped.
    if (f.size() < 9 || f[0].size() < 5 || !f[0].starts_with("/dev/")) continue;
    std::string mount(f[8]);
    // A mount point with blanks was split into several words and is joined again; a run of blanks
    // comes back as one.
    for (std::size_t k = 9; k < f.size(); ++k) {
      mount += ' ';
      mount += f[k];
    }
    // Only the startup volume and those under /Volumes/ are listed, without Recovery.
    const bool keep =
        mount == "/" || (mount.size() >= 9 && mount.starts_with("/Volumes/") && mount != "/Volumes/Recovery");
    if (!keep) continue;
    const auto total = read_u64(f[1]);
    const auto free = read_u64(f[3]);
    if (!total || !free) continue;
    out.push_back({std::move(mount), *total, *free});
  }
  return out;
}

std::optional<std::string> plist_string(std::string_view text, const std::string& key) {
  // The library takes a 32-bit length, so a longer text is refused before the cast could cut it.
  if (text.empty() || text.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &raw);
  if (!raw) return std::nullopt;
  // Owns the tree from here on and frees it on every return. The item and its characters belong to
  // the tree, hence the copy at the end.
  const std::unique_ptr<void, PlistFree> root(raw);
  if (plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(raw, key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* p = plist_get_string_ptr(item, &len);
  if (!p) return std::nullopt;
  return std::string(p, len);
}

// The order decides: "Verified" must match exactly, then "Fail" anywhere in the status, as in
// "Failing", gives "fail". A missing status reads as empty and gives "unknown"; any other wording
// is a "warn".
std::string parse_smart(std::string_view text) {
  const std::string s = plist_string(text, "SMARTStatus").value_or("");
  if (s == "Verified") return "ok";
  if (s.find("Fail") != std::string::npos) return "fail";
  if (s.empty() || s.find("Not Supported") != std::string::npos) return "unknown";
  return "warn";
}

std::optional<std::string> parse_volume_name(std::string_view text) {
  const auto name = plist_string(text, "VolumeName");
  if (!name) return std::nullopt;
  return trimmed_nonempty(*name);
}

// "used = 512.00M" gives 512 / 1024 = 0.5.
std::optional<double> parse_swap_used_gb(std::string_view text) {
  constexpr std::string_view tag = "used";
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    std::size_t i = scan::skip_ws(text, at + tag.size());
    if (i >= text.size() || text[i] != '=') continue;
    i = scan::skip_ws(text, i + 1);
    std::size_t end = i;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    // Without a number and a K, M or G right behind it, this "used" is passed over and the next
    // one tried. A number that has its unit but can't be read, such as "1.2.3M", ends the search.
    if (end == i || end >= text.size() || (text[end] != 'K' && text[end] != 'M' && text[end] != 'G')) continue;
    const auto v = scan::read_f64(text.substr(i, end - i));
    if (!v) return std::nullopt;
    if (text[end] == 'K') return *v / 1024 / 1024;
    if (text[end] == 'M') return *v / 1024;
    return *v;
  }
  return std::nullopt;
}

NetworkState parse_nwi(std::string_view text) {
  const std::size_t v6 = text.find("IPv6 network interface");
  // Only the part before the IPv6 heading counts, so an interface listed just for IPv6 is not
  // taken. Without the heading the whole text is searched.
  const std::string_view part = v6 == std::string_view::npos ? text : text.substr(0, v6);
  NetworkState n;
  n.reachable = part.find("(Reachable)") != std::string_view::npos;
  for (std::string_view line : output_lines(part)) {
    line = trim_white_space(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_white_space(line.substr(0, colon));
    // "en0 : flags : 0x5" splits at its first colon into "en0" and a rest that begins with
    // "flags". Names not starting with "en", such as tunnels, are skipped, and the first match
    // wins.
    if (trim_white_space(line.substr(colon + 1)).starts_with("flags") && name.starts_with("en")) {
      n.interface = std::string(name);
      break;
    }
  }
  return n;
}

namespace {

std::optional<std::int64_t> interface_signal(const nlohmann::json& entry) {
  const nlohmann::json* info = member(entry, "spairport_current_network_information");
  if (info == nullptr || !info->is_object()) return std::nullopt;
  const nlohmann::json* sn = member(*info, "spairport_signal_noise");
  if (sn == nullptr || !sn->is_string()) return std::nullopt;
  return first_word_i64(sn->get_ref<const std::string&>());
}

}  // namespace

// Looks for the entry of the interface in use and falls back on the first entry with a readable
// signal.
std::optional<std::int64_t> parse_airport_signal(std::string_view text, std::string_view interface) {
  const auto root = tovelo_common::json::read_value(text);
  if (!root) return std::nullopt;
  const nlohmann::json* list = member(*root, "SPAirPortDataType");
  if (list == nullptr || !list->is_array() || list->empty()) return std::nullopt;
  const nlohmann::json* entries = member(list->front(), "spairport_airport_interfaces");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  for (const auto& e : *entries) {
    const nlohmann::json* name = member(e, "_name");
    if (name != nullptr && name->is_string() && name->get_ref<const std::string&>() == interface) {
      // The named interface settles the answer even without a signal, so another adapter's value
      // is never given for it.
      return interface_signal(e);
    }
  }
  for (const auto& e : *entries) {
    if (auto s = interface_signal(e)) return s;
  }
  return std::nullopt;
}

std::vector<PrinterState> parse_lpstat_p(std::string_view text) {
  std::vector<PrinterState> out;
  for (std::string_view line : output_lines(text)) {
    // Indented continuation lines fail this test and are left out.
    if (line.size() < 8 || !line.starts_with("printer ")) continue;
    const std::string_view rest = line.substr(8);
    const auto w = words(rest);
    if (w.empty()) continue;
    out.push_back({std::string(w.front()),
                   rest.find("disabled") != std::string_view::npos || rest.find("paused") != std::string_view::npos,
                   rest.find("now printing") != std::string_view::npos});
  }
  return out;
}

// The job number follows the last dash, because queue names may have dashes too: "Office-Laser-42"
// is job 42 of "Office-Laser".
std::vector<QueuedJob> parse_lpstat_o(std::string_view text) {
  std::vector<QueuedJob> out;
  for (std::string_view line : output_lines(text)) {
    const auto w = words(line);
    if (w.empty()) continue;
    const std::size_t dash = w.front().rfind('-');
    if (dash == std::string_view::npos) continue;
    const auto job = read_u64(w.front().substr(dash + 1));
    if (!job) continue;
    out.push_back({std::string(w.front().substr(0, dash)), *job});
  }
  return out;
}

Hardware parse_hardware(std::string_view text) {
  Hardware h;
  const auto root = tovelo_common::json::read_value(text);
  if (!root) return h;
  const nlohmann::json* list = member(*root, "SPHardwareDataType");
  // Only the first element of the list is read.
  if (list == nullptr || !list->is_array() || list->empty() || !list->front().is_object()) return h;
  const nlohmann::json& e = list->front();
  h.machine_name = text_member(e, "machine_name");
  h.machine_model = text_member(e, "machine_model");
  h.chip = text_member(e, "chip_type");
  // cpu_type is asked for only when there is no chip_type.
  if (!h.chip) h.chip = text_member(e, "cpu_type");
  if (const auto mem = text_member(e, "physical_memory")) h.memory_gb = first_word_i64(*mem);
  return h;
}

std::optional<VmStat> parse_vm_stat(std::string_view text) {
  constexpr std::string_view tag = "page size of ";
  std::optional<std::string_view> digits;
  for (std::size_t at = text.find(tag); at != std::string_view::npos && !digits; at = text.find(tag, at + 1)) {
    const std::size_t from = at + tag.size();
    const std::size_t end = scan::skip_digits(text, from);
    // "page size of 16384 bytes" gives 16384; the unit must follow, or the search goes on.
    if (end > from && text.substr(end).starts_with(" bytes")) digits = text.substr(from, end - from);
  }
  // Page counts mean nothing without the page size, so the whole reading is dropped.
  if (!digits) return std::nullopt;
  const auto page = read_u64(*digits);
  if (!page) return std::nullopt;
  VmStat v;
  v.page_size = *page;
  v.active = vm_stat_count(text, "Pages active:");
  v.wired = vm_stat_count(text, "Pages wired down:");
  // A label that is not there counts as 0, so the larger value is the one the tool printed; with
  // both present the larger wins.
  v.compressed =
      std::max(vm_stat_count(text, "Pages occupied by compressor:"), vm_stat_count(text, "Pages stored in compressor:"));
  return v;
}

// "Pages active:   1200." gives 1200 once the blanks and the final dot are gone. A result of 0 can
// mean a true zero or a label that was not found.
std::uint64_t vm_stat_count(std::string_view text, std::string_view label) {
  for (std::string_view line : output_lines(text)) {
    if (!line.starts_with(label)) continue;
    std::string_view rest = trim_white_space(line.substr(label.size()));
    while (rest.ends_with('.')) rest.remove_suffix(1);
    rest = trim_white_space(rest);
    if (rest.empty()) continue;
    if (const auto v = read_u64(rest)) return *v;
  }
  return 0;
}

// "sec = 1700, usec = 25" gives 1700: the seconds stand first, and the search ends at its first
// match.
std::optional<std::int64_t> parse_boottime(std::string_view text) {
  const auto digits = scan::number_after(text, "sec");
  if (!digits) return std::nullopt;
  return read_i64(*digits);
}

// ---- this system's sources ----

std::optional<std::uint64_t> meminfo_kib(std::string_view text, std::string_view key) {
  for (std::string_view line : output_lines(text)) {
    // The colon must follow at once, so the key "Swap" does not match the line "SwapTotal:".
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    const auto w = words(line.substr(key.size() + 1));
    // A value without a unit is accepted, one with another unit is not; either way the first
    // matching line decides.
    if (w.empty() || (w.size() > 1 && w[1] != "kB")) return std::nullopt;
    return read_u64(w[0]);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_proc_btime(std::string_view text) {
  for (std::string_view line : output_lines(text)) {
    const auto w = words(line);
    if (w.size() == 2 && w[0] == "btime") return read_i64(w[1]);
  }
  return std::nullopt;
}

std::optional<std::string> default_route_interface(std::string_view text) {
  const auto lines = output_lines(text);
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const auto f = words(lines[n]);
    // A default route has both destination (word 1) and mask (word 7) all zero; testing the
    // destination alone would also accept narrower routes that start at zero.
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
    unsigned flags = 0;
    const auto r = std::from_chars(f[3].data(), f[3].data() + f[3].size(), flags, 16);
    // The flags are hexadecimal: "0003" has its lowest bit set, so the route is up. The first such
    // route in the table is taken, without comparing metrics.
    if (r.ec != std::errc{} || (flags & 0x1) == 0) continue;  // RTF_UP
    return std::string(f[0]);
  }
  return std::nullopt;
}

std::optional<std::int64_t> wireless_level_dbm(std::string_view text, std::string_view interface) {
  for (std::string_view line : output_lines(text)) {
    line = trim_white_space(line);
    // The colon keeps "wlan1" from matching the line of "wlan10".
    if (!line.starts_with(interface) || line.size() <= interface.size() || line[interface.size()] != ':') continue;
    const auto f = words(line.substr(interface.size() + 1));
    if (f.size() < 3) return std::nullopt;
    // In "wlan0: 0000 54. -56. -256" the third word after the colon is "-56.", which gives -56
    // without its dot.
    std::string_view level = f[2];
    while (level.ends_with('.')) level.remove_suffix(1);
    const auto v = read_i64(level);
    // Drivers without dBm readings report a relative level of 0 or more.
    if (!v || *v >= 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::vector<std::string> nmcli_wifi_devices(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : output_lines(text)) {
    // Split at the last colon, so a device name with colons stays whole. The type must be exactly
    // "wifi": "wifi-p2p" is left out.
    const std::size_t colon = line.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || line.substr(colon + 1) != "wifi") continue;
    std::string device(line.substr(0, colon));
    // Repeated devices are listed once, in the order of their first appearance.
    if (std::find(out.begin(), out.end(), device) == out.end()) out.push_back(std::move(device));
  }
  return out;
}

// Two wordings are known. The overall-health line decides only on PASSED or FAILED, and with any
// other value the search continues; the Health Status line decides at once, with anything but "OK"
// counting as "fail".
std::string parse_smartctl_health(std::string_view text) {
  for (std::string_view line : output_lines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view label = trim_white_space(line.substr(0, colon));
    const std::string_view value = trim_white_space(line.substr(colon + 1));
    if (label == "SMART overall-health self-assessment test result") {
      if (value.starts_with("PASSED")) return "ok";
      if (value.starts_with("FAILED")) return "fail";
    } else if (label == "SMART Health Status") {
      return value == "OK" ? "ok" : "fail";
    }
  }
  return "unknown";
}

}  // namespace functions::system
