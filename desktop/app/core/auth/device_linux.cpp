// The device details of a Linux system: the files that hold what the macOS tools report.
#include <fstream>
#include <sstream>

#include "app/core/auth/device.hpp"
#include "common/text/utf8.hpp"

namespace core::auth {

namespace {

// An empty file gives an empty string, not none: the failed copy marks s, not f. The callers turn
// the empty text into none.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (!f && !f.eof()) return std::nullopt;
  return s.str();
}

std::string trimmed(std::string_view s) { return std::string(tovelo_common::text::trim_white_space(s)); }

std::optional<std::string> nonempty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The value of `key` in a "key: value" (cpuinfo, meminfo) or "KEY=value" (os-release) text.
std::optional<std::string> field(std::string_view text, std::string_view key, char sep) {
  // The first line with the key decides, even if its value is empty. In cpuinfo, where the key is
  // repeated for each processor, that is the first processor's value.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Splits at the first separator, so later ones stay in the value.
    const std::size_t at = line.find(sep);
    if (at == std::string_view::npos || trimmed(line.substr(0, at)) != key) continue;
    std::string value = trimmed(line.substr(at + 1));
    // Strips one matching pair of quotes, so VERSION_ID="22.04" gives 22.04. The size check keeps
    // a lone quote from being taken as both ends.
    if (sep == '=' && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return nonempty(value);
  }
  return std::nullopt;
}

}  // namespace

LinuxSources::LinuxSources(std::string root) : root_(std::move(root)) {
  // The paths below are appended without a leading slash: "/tmp/x" becomes "/tmp/x/", and an empty
  // root becomes "/".
  if (root_.empty() || root_.back() != '/') root_.push_back('/');
}

std::optional<std::string> LinuxSources::model() {
  auto t = read_text(root_ + "sys/class/dmi/id/product_name");
  return t ? nonempty(trimmed(*t)) : std::nullopt;
}

std::optional<std::string> LinuxSources::os_version() {
  auto t = read_text(root_ + "etc/os-release");
  // The second path is tried only if the first can't be opened or read, not if it merely lacks the
  // field.
  if (!t) t = read_text(root_ + "usr/lib/os-release");
  if (!t) return std::nullopt;
  if (auto v = field(*t, "VERSION_ID", '=')) return v;
  return field(*t, "PRETTY_NAME", '=');
}

std::optional<std::string> LinuxSources::cpu() {
  auto t = read_text(root_ + "proc/cpuinfo");
  return t ? field(*t, "model name", ':') : std::nullopt;
}

std::optional<std::uint64_t> LinuxSources::memory_bytes() {
  auto t = read_text(root_ + "proc/meminfo");
  if (!t) return std::nullopt;
  auto v = field(*t, "MemTotal", ':');
  // The number is scaled only when the unit is the expected one. "16777216 kB" loses its last 3
  // characters and becomes 17179869184 bytes.
  if (!v || !v->ends_with(" kB")) return std::nullopt;
  auto kb = parse_i64(trimmed(std::string_view(*v).substr(0, v->size() - 3)));
  if (!kb || *kb < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*kb) * 1024;
}

// A machine id is 32 hexadecimal digits without dashes, which hardware_id_from accepts as it does
// a dashed UUID.
std::optional<std::string> LinuxSources::platform_uuid() {
  auto t = read_text(root_ + "etc/machine-id");
  return t ? nonempty(trimmed(*t)) : std::nullopt;
}

DeviceDetails DeviceDetails::detect() {
  LinuxSources sources;
  return detect(sources);
}

}  // namespace core::auth
