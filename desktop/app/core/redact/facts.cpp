/*
 * Collects the names that identify this computer and its user by running system tools and reading
 * system files, then parsing their text. DeviceFacts::detect and the free finders ask a
 * FactSources; MacSources and LinuxSources answer through their Tools and hand the raw output to
 * the parsers at the top. The parsers are pure functions of their text, so they can be run on
 * fixtures. A failed tool, an unreadable file and a blank value all end as an absent value or an
 * empty list, so callers have no error to handle.
 */
#include "app/core/redact/facts.hpp"

#include <algorithm>

#include "common/text/utf8.hpp"
#include "app/core/interfaces/interfaces.hpp"
#include "app/core/redact/regex.hpp"
#include "app/core/redact/text_util.hpp"

namespace core::redact {

namespace {

using core::interfaces::output_lines;

// Keeps the order of first sight and compares bytes exactly, so "Home" and "home" both stay. The
// linear scan suits the short lists built here.
void append_new(std::vector<std::string>& list, std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

// Folds "absent" and "only white space" into one result, so callers need a single test.
std::optional<std::string> trimmed(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  const std::string_view t = text::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// False for an empty string. The ranges are spelled out so that the locale has no say.
bool ascii_alnum_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

// ---- parsers ----

std::vector<std::string> preferred_networks(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : output_lines(text)) {
    // networksetup prints a heading first and then each network indented by one tab. Only that tab
    // is removed, since a network name may itself begin or end with spaces.
    if (!line.starts_with('\t')) continue;
    const std::string_view name = line.substr(1);
    if (!text::is_blank(name)) out.emplace_back(name);
  }
  return out;
}

std::vector<Printer> printers_in_lpstat(std::string_view text) {
  std::vector<Printer> out;
  for (std::string_view line : output_lines(text)) {
    if (line.starts_with("printer ")) {
      // From "printer Office_2 is idle." the queue is "Office_2"; it doubles as the shown name
      // until a description turns up. With no space after the name, the whole rest is the queue.
      std::string_view rest = line.substr(8);
      const std::string_view queue = rest.substr(0, rest.find(' '));
      if (!queue.empty()) out.emplace_back(std::string(queue), std::string(queue));
    } else if (line.starts_with('\t')) {
      const std::string_view body = text::trim_white_space(line);
      if (!body.starts_with("Description:")) continue;
      const std::string_view d = text::trim_white_space(body.substr(12));
      // A description belongs to the printer line before it, hence back(). The test for an empty
      // list covers a description that comes before any printer.
      if (!d.empty() && !out.empty()) out.back().second = std::string(d);
    }
  }
  return out;
}

std::optional<std::string> serial_in_ioreg(std::string_view text) {
  static const auto re = Regex::compile(R"re("IOPlatformSerialNumber"\s*=\s*"([A-Za-z0-9]+)")re", {});
  if (!re) return std::nullopt;
  const auto g = re->find_group(text, 1);
  // An engine error and a missing serial look the same to the caller.
  if (!g || !*g) return std::nullopt;
  return std::string(text.substr((*g)->first, (*g)->second - (*g)->first));
}

std::optional<std::string> env_file_value(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  for (std::string_view line : output_lines(text)) {
    line = text::trim_white_space(line);
    // The '=' must follow the name directly, so "NAME_2=x" is no hit for "NAME". The size test has
    // to come before the index, or a line holding just the name would be read past its end.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
    std::string_view raw = line.substr(name.size() + 1);
    std::string value;
    // Two characters are the minimum, or a lone quote would serve as both the opening and the
    // closing one.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
      const char quote = raw.front();
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only double quotes have escapes: "Lab \"A\"" gives Lab "A", while single-quoted text
        // keeps its backslashes. A backslash in last place stays as it is.
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
      }
    } else {
      value = std::string(raw);
    }
    // Later lines overwrite earlier ones, so the last assignment wins, as it would in a shell.
    // "NAME=" gives an empty string, not an absent value.
    found = std::move(value);
  }
  return found;
}

std::vector<std::string> nmcli_wifi_uuids(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : output_lines(text)) {
    constexpr std::string_view type = "802-11-wireless:";
    if (!line.starts_with(type)) continue;
    const std::string_view uuid = line.substr(type.size());
    // Each id goes back to nmcli as an argument in LinuxSources::saved_wifi_networks, so anything
    // but hex digits and dashes is dropped here.
    const bool plain = !uuid.empty() && std::all_of(uuid.begin(), uuid.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    if (plain) append_new(out, uuid);
  }
  return out;
}

// ---- macOS ----

std::optional<std::string> trimmed_command_text(Tools& tools, const std::string& path,
                                                const std::vector<std::string>& args) {
  return trimmed(tools.command_text(path, args, finder_time_limit));
}

std::optional<std::string> MacSources::computer_name() {
  return trimmed_command_text(tools_, "/usr/sbin/scutil", {"--get", "ComputerName"});
}

std::optional<std::string> MacSources::local_host_name() {
  return trimmed_command_text(tools_, "/usr/sbin/scutil", {"--get", "LocalHostName"});
}

std::optional<std::string> MacSources::serial_number() {
  const auto out = trimmed_command_text(tools_, "/usr/sbin/ioreg", {"-c", "IOPlatformExpertDevice", "-d", "2"});
  if (!out) return std::nullopt;
  return serial_in_ioreg(*out);
}

std::vector<std::string> MacSources::saved_wifi_networks() {
  std::vector<std::string> devices;
  // Stays empty when the file cannot be read or wifi_in_list gives no list; only then is
  // networksetup asked for the ports. A list that is present but has no entries does not cause the
  // second try.
  std::optional<std::vector<std::string>> listed;
  if (const auto bytes = tools_.read_file("/Library/Preferences/SystemConfiguration/NetworkInterfaces.plist")) {
    listed = core::interfaces::wifi_in_list(*bytes);
  }
  if (listed) {
    devices = std::move(*listed);
  } else if (const auto ports =
                 tools_.command_text("/usr/sbin/networksetup", {"-listallhardwareports"}, finder_time_limit)) {
    devices = core::interfaces::wifi_in_ports(*ports);
  }
  std::vector<std::string> out;
  for (const std::string& device : devices) {
    const auto listing = tools_.command_text("/usr/sbin/networksetup", {"-listpreferredwirelessnetworks", device},
                                             finder_time_limit);
    // A device whose listing fails adds nothing and the others still count. A network saved on two
    // devices is kept once.
    for (const std::string& name : preferred_networks(listing.value_or(""))) append_new(out, name);
  }
  return out;
}

std::vector<Printer> MacSources::printers() {
  // CUPS_SERVER points lpstat at the local socket, so a remote server set elsewhere is not asked.
  // printers_in_lpstat looks for English words, which the LANG=C of probe_with provides.
  const auto out = tools_.probe_with("/usr/bin/lpstat", {"-l", "-p"}, {{"CUPS_SERVER", "/private/var/run/cupsd"}},
                                     lpstat_time_limit);
  if (!out) return {};
  return printers_in_lpstat(*out);
}

// ---- Linux ----

std::optional<std::string> LinuxSources::computer_name() {
  // The pretty name is free text chosen for display and is preferred; without it, or when it is
  // blank, the host name stands in.
  if (const auto info = tools_.read_file("/etc/machine-info")) {
    if (auto pretty = trimmed(env_file_value(*info, "PRETTY_HOSTNAME"))) return pretty;
  }
  return local_host_name();
}

std::optional<std::string> LinuxSources::local_host_name() {
  return trimmed(tools_.read_file("/proc/sys/kernel/hostname"));
}

std::optional<std::string> LinuxSources::serial_number() {
  // Readable by root only on most systems; the same rule as on a Mac keeps placeholder texts out.
  const auto serial = trimmed(tools_.read_file("/sys/class/dmi/id/product_serial"));
  // A placeholder such as "To be filled by O.E.M." fails on its spaces and dots.
  if (!serial || !ascii_alnum_only(*serial)) return std::nullopt;
  return serial;
}

std::vector<std::string> LinuxSources::saved_wifi_networks() {
  const std::string nmcli = "/usr/bin/nmcli";
  // The field order TYPE,UUID is what nmcli_wifi_uuids parses. The ids are fetched first because a
  // connection's name may differ from its network's, so the ssid needs a query of its own.
  const auto list = tools_.command_text(nmcli, {"-t", "-f", "TYPE,UUID", "connection", "show"}, finder_time_limit);
  if (!list) return {};
  std::vector<std::string> out;
  for (const std::string& uuid : nmcli_wifi_uuids(*list)) {
    // Without "--escape no", a colon or backslash in the network name would come back with a
    // backslash in front.
    auto ssid = tools_.command_text(
        nmcli, {"--escape", "no", "-g", "802-11-wireless.ssid", "connection", "show", "uuid", uuid}, finder_time_limit);
    if (!ssid) continue;
    std::string_view name(*ssid);
    // Takes off just the newline nmcli adds; trimming would damage a name that ends in a space.
    if (name.ends_with('\n')) name.remove_suffix(1);
    if (!name.empty()) append_new(out, name);
  }
  return out;
}

std::vector<Printer> LinuxSources::printers() {
  const auto out = tools_.probe_with("/usr/bin/lpstat", {"-l", "-p"}, {}, lpstat_time_limit);
  if (!out) return {};
  return printers_in_lpstat(*out);
}

// ---- the finders ----

DeviceFacts DeviceFacts::detect() { return detect(this_system()); }

DeviceFacts DeviceFacts::detect(FactSources& sources) {
  DeviceFacts f;
  // Bytes that are not valid UTF-8 leave the user name absent.
  if (auto user = sources.env("USER"); user && !user->empty() && tovelo_common::text::is_valid_utf8(*user)) f.user_name = std::move(user);
  // The minimum of two bytes rules out a home folder of "/", which would otherwise be found in
  // every path.
  if (auto home = sources.env("HOME"); home && home->size() >= 2 && tovelo_common::text::is_valid_utf8(*home)) f.home_folder = std::move(home);
  f.computer_name = sources.computer_name();
  f.local_host_name = sources.local_host_name();
  f.serial_number = sources.serial_number();
  return f;
}

std::vector<std::string> saved_wifi_networks() { return saved_wifi_networks(this_system()); }
std::vector<std::string> saved_wifi_networks(FactSources& sources) { return sources.saved_wifi_networks(); }
std::vector<Printer> printers_on_this_mac() { return printers_on_this_mac(this_system()); }
std::vector<Printer> printers_on_this_mac(FactSources& sources) { return sources.printers(); }

std::optional<std::string> command_text(const std::string& path, const std::vector<std::string>& args) {
  return system_tools().command_text(path, args, finder_time_limit);
}

std::optional<std::string> trimmed_command_text(const std::string& path, const std::vector<std::string>& args) {
  return trimmed_command_text(system_tools(), path, args);
}

}  // namespace core::redact
