/*
 * Picks Wi-Fi device names out of two kinds of text: wifi_in_list reads a property list through
 * libplist, wifi_in_ports walks a port listing line by line. Both keep a name only if
 * is_bsd_device_name accepts it, and list it once, in order of appearance. The results are owned
 * strings, while output_lines returns views into its input.
 */
#include "app/core/interfaces/interfaces.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "common/text/utf8.hpp"

namespace core::interfaces {

namespace {
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

// The view points into the plist tree and is valid only until the root is freed.
std::optional<std::string_view> string_entry(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* p = plist_get_string_ptr(item, &len);
  if (!p) return std::nullopt;
  return std::string_view(p, len);
}

bool holds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}
}  // namespace

// In "en0" the letters end at index 2 and the rest is digits, so it passes; "en", "0" and "en0a"
// fail.
bool is_bsd_device_name(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && name[i] >= 'a' && name[i] <= 'z') ++i;
  if (i == 0 || i == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(i), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    const bool last = nl == std::string_view::npos;
    // Puts the end at the text's size, so the next start lies past it and the loop stops. "a\r\nb"
    // gives "a" and "b"; a final newline adds no empty line.
    if (last) nl = text.size();
    std::string_view line = text.substr(from, nl - from);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    from = nl + 1;
  }
  return lines;
}

std::optional<std::vector<std::string>> wifi_in_list(std::string_view bytes) {
  // libplist takes a 32-bit length, so a longer input is refused before the cast could cut it.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  if (!raw) return std::nullopt;
  // Owns the whole tree from here on, so each early return frees it; the items fetched below
  // belong to it and are not freed singly.
  const std::unique_ptr<void, PlistFree> root(raw);
  if (plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  plist_t list = plist_dict_get_item(raw, "Interfaces");
  if (!list || plist_get_node_type(list) != PLIST_ARRAY) return std::nullopt;
  std::vector<std::string> out;
  // Separates a list in which no entry has a type, which gives nothing, from one that has types
  // but no Wi-Fi, which gives an empty vector.
  bool typed = false;
  const uint32_t n = plist_array_get_size(list);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t item = plist_array_get_item(list, i);
    if (!item || plist_get_node_type(item) != PLIST_DICT) continue;
    const auto type = string_entry(item, "SCNetworkInterfaceType");
    if (!type) continue;
    typed = true;
    if (*type != "IEEE80211") continue;
    const auto bsd = string_entry(item, "BSD Name");
    if (bsd && is_bsd_device_name(*bsd) && !holds(out, *bsd)) out.emplace_back(*bsd);
  }
  if (!typed) return std::nullopt;
  return out;
}

// A port line sets whether the next device line counts: "Hardware Port: Wi-Fi" and then "Device:
// en0" adds en0.
std::vector<std::string> wifi_in_ports(std::string_view text) {
  std::vector<std::string> out;
  bool wifi = false;
  for (std::string_view line : output_lines(text)) {
    if (line.starts_with("Hardware Port:")) {
      wifi = is_wifi_port(line.substr(14));
    } else if (line.starts_with("Device:")) {
      const std::string_view dev = tovelo_common::text::trim_white_space(line.substr(7));
      if (wifi && is_bsd_device_name(dev) && !holds(out, dev)) out.emplace_back(dev);
      // Cleared so that a further device line without its own port line is not taken for Wi-Fi.
      wifi = false;
    }
  }
  return out;
}

bool is_wifi_port(std::string_view name) {
  static constexpr std::array<std::string_view, 8> words = {
      "Wi-Fi",
      "Wi\u2011Fi",
      "WLAN",
      "Wifi",
      "AirPort",
      "AirMac",
      "\u05E8\u05E9\u05EA \u05D0\u05DC\u05D7\u05D5\u05D8\u05D9\u05EA",
      "\u0935\u093E\u0908-\u092B\u093C\u093E\u0908",
  };
  const std::string_view n = tovelo_common::text::trim_white_space(name);
  for (std::string_view w : words) {
    if (n == w) return true;
    // A longer name counts only if a space follows the word: "Wi-Fi 2" matches, "Wi-Fix" does not.
    if (n.size() > w.size() && n.starts_with(w) && n[w.size()] == ' ') return true;
  }
  return false;
}

}  // namespace core::interfaces
