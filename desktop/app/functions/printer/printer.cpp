/*
 * Checks whether a named printer can be reached. The printer's device URI is looked up in the
 * source's listing and parsed into a direct, network or Bonjour device. A direct device is
 * answered at once, a network one already carries host and port, and a Bonjour one is first
 * located through the source. The resulting target gets one timed TCP connection, and the outcome
 * becomes a JSON answer whose unknown fields are null.
 */
#include "app/functions/printer/printer.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "app/core/interfaces/interfaces.hpp"
#include "common/encoding/percent.hpp"
#include "common/text/utf8.hpp"

namespace functions::printer {

namespace {

using namespace std::chrono_literals;
using tovelo_common::text::trim_white_space;

// Accepts text only when all of it is a number that fits 16 bits: "631" gives 631, while "",
// "631x" and "70000" give nothing.
std::optional<std::uint16_t> read_port(std::string_view digits) {
  std::uint16_t port = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return port;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "ipp") return 631;
  if (scheme == "socket") return 9100;
  if (scheme == "lpd") return 515;
  if (scheme == "http") return 80;
  return 443;  // ipps, https
}

// All four keys are present in each answer; a missing value is written as null, so readers need
// not test for the key.
nlohmann::json answer(bool reachable, std::optional<std::int64_t> latency, std::optional<std::uint16_t> port,
                      std::optional<std::string> note) {
  return {{"reachable", reachable},
          {"latency_ms", latency ? nlohmann::json(*latency) : nlohmann::json()},
          {"port", port ? nlohmann::json(*port) : nlohmann::json()},
          {"note", note ? nlohmann::json(*note) : nlohmann::json()}};
}

}  // namespace

std::optional<std::string> device_uri(std::string_view text, std::string_view name) {
  for (std::string_view line : core::interfaces::output_lines(text)) {
    if (!line.starts_with("device for ")) continue;
    const std::string_view rest = line.substr(11);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    if (trim_white_space(rest.substr(0, colon)) == name) return std::string(trim_white_space(rest.substr(colon + 1)));
  }
  return std::nullopt;
}

Device parse_device(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  // Without "://" the position is npos, so the whole text becomes the scheme and the rest stays
  // empty.
  std::string scheme(uri.substr(0, sep));
  const std::string_view rest = sep == std::string_view::npos ? std::string_view{} : uri.substr(sep + 3);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme.empty()) return Direct{""};
  // The authority ends at the first slash or question mark; when neither occurs, npos keeps the
  // whole rest.
  const std::string_view head = rest.substr(0, rest.find_first_of("/?"));
  if (scheme == "ipp" || scheme == "ipps" || scheme == "http" || scheme == "https" || scheme == "socket" ||
      scheme == "lpd") {
    std::string_view authority = head;
    // Drops user information; the last "@" counts, so an earlier one inside it does no harm.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::uint16_t port = default_port(scheme);
    // A colon starts a port only when nothing but digits follow it. "[fe80::1]" ends in "1]", so
    // it keeps the scheme's default port, while "[fe80::1]:9101" gives 9101. The brackets come off
    // afterwards, because getaddrinfo takes the bare address.
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
      port = read_port(authority.substr(colon + 1)).value_or(631);
      host = authority.substr(0, colon);
    }
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return Network{std::string(host), port};
  }
  if (scheme == "dnssd" || scheme == "mdns") {
    // The order matters: in "Office%20Jet._ipp._tcp.local." the final dot must go before ".local"
    // can match. Decoding comes last and leaves "Office Jet._ipp._tcp".
    std::string_view name = head;
    while (name.ends_with('.')) name.remove_suffix(1);
    while (name.ends_with(".local")) name.remove_suffix(6);
    return Bonjour{tovelo_common::text::lossy_utf8(tovelo_common::encoding::percent_decode(name))};
  }
  return Direct{scheme};
}

// Splits at the first "._": "Office Jet._ipp._tcp" gives "Office Jet" and "_ipp._tcp", with the
// underscore that the cut removed put back. A name without a service type is taken as IPP.
std::pair<std::string, std::string> split_service_name(std::string_view name) {
  const std::size_t at = name.find("._");
  if (at == std::string_view::npos) return {std::string(name), "_ipp._tcp"};
  return {std::string(name.substr(0, at)), "_" + std::string(name.substr(at + 2))};
}

// From "can be reached at printer.local.:631" it takes host "printer.local" and port 631. When a
// place in the text yields no match, the search goes on to the next occurrence of the tag.
std::optional<HostPort> parse_dns_sd(std::string_view text) {
  constexpr std::string_view tag = "can be reached at ";
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    const std::size_t from = at + tag.size();
    if (from >= text.size()) break;
    // The shortest run of non-blank characters, then an optional "." and ":digits".
    for (std::size_t end = from + 1; end <= text.size(); ++end) {
      const char prev = text[end - 1];
      if (prev == ' ' || prev == '\t' || prev == '\n' || prev == '\r' || prev == '\v' || prev == '\f') break;
      // Tries the colon directly after the host, then one place later if a dot lies between. As
      // the host grows one character at a time, the dot before the colon is left out of it.
      for (const std::size_t colon : {end, end + 1}) {
        if (colon > end && (end >= text.size() || text[end] != '.')) continue;
        if (colon >= text.size() || text[colon] != ':') continue;
        std::size_t d = colon + 1;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
        if (d == colon + 1) continue;
        const auto port = read_port(text.substr(colon + 1, d - colon - 1));
        // Digits that do not fit a port end the whole search, not just this occurrence.
        if (!port) return std::nullopt;
        return HostPort{std::string(text.substr(from, end - from)), *port};
      }
    }
  }
  return std::nullopt;
}

std::optional<HostPort> parse_avahi_browse(std::string_view text, std::string_view instance) {
  // Fields: "=", interface, protocol, name, type, domain, host, address, port, text; names escape
  // bytes as "\DDD" (decimal).
  const auto unescape = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto digit = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '9'; };
      // "\032" becomes 0*100 + 3*10 + 2 = 32, a space. A backslash without three digits after it
      // is kept as it stands.
      if (s[i] == '\\' && i + 3 < s.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        out.push_back(static_cast<char>((s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0')));
        i += 3;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  };
  for (std::string_view line : core::interfaces::output_lines(text)) {
    if (!line.starts_with("=;")) continue;
    std::vector<std::string_view> f;
    std::size_t from = 0;
    while (true) {
      const std::size_t semi = line.find(';', from);
      // For the last field semi is npos, and substr clips the length to the end of the line.
      f.push_back(line.substr(from, semi - from));
      if (semi == std::string_view::npos) break;
      from = semi + 1;
    }
    // Nine fields are needed to reach the port at index 8. Semicolons in the closing text only add
    // fields behind it. The name is unescaped before comparing, since the instance arrives in
    // plain form.
    if (f.size() < 9 || unescape(f[3]) != instance) continue;
    const auto port = read_port(f[8]);
    if (!port || f[7].empty()) continue;
    // Gives the numeric address rather than the host name in field 6, so connecting needs no
    // further name lookup.
    return HostPort{std::string(f[7]), *port};
  }
  return std::nullopt;
}

// Measures the connection alone: the clock starts after the name is resolved, and the limit counts
// from there. Only the first address found is tried.
std::optional<std::int64_t> tcp_latency(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // A non-blocking socket lets connect return at once, so that poll can enforce the limit.
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  bool connected = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    const auto deadline = start + limit;
    while (true) {
      // The remaining time is worked out anew on each pass, so a wait interrupted by a signal does
      // not extend the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      // A socket also becomes writable when the connection failed, so SO_ERROR decides whether it
      // was made.
      if (r > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  if (!connected) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

std::string MacSource::device_listing() const {
  // A failed listing counts as empty text, which makes run answer "unknown_printer".
  return prober_.probe_with("/usr/bin/lpstat", {"-v"}, {}, 5s).value_or("");
}

std::optional<HostPort> MacSource::locate(const std::string& instance, const std::string& service_type) const {
  // dns-sd -L does not end by itself, hence the bound of three seconds on its output.
  return parse_dns_sd(prober_.probe_for("/usr/bin/dns-sd", {"-L", instance, service_type, "local"}, 3s));
}

core::runtime::BuiltinResult CheckReachable::run(const nlohmann::json& params) const {
  // find is called on objects only, and the test below checks the iterator before it is
  // dereferenced.
  const auto it = params.is_object() ? params.find("printer") : params.end();
  if (!params.is_object() || it == params.end() || !it->is_string()) {
    return std::unexpected(core::runtime::BuiltinError{"bad_params", "printer is required"});
  }
  const std::string& name = it->get_ref<const std::string&>();
  const auto uri = device_uri(source_->device_listing(), name);
  if (!uri) {
    return std::unexpected(
        core::runtime::BuiltinError{"unknown_printer", fmt::format("No printer called {} is set up on this Mac.", name)});
  }
  const Device device = parse_device(*uri);
  HostPort target;
  if (const auto* direct = std::get_if<Direct>(&device)) {
    // No connection is tried here, so latency and port stay null.
    return answer(true, std::nullopt, std::nullopt,
                  fmt::format("Not a network printer ({}); it is connected to this Mac directly.", direct->scheme));
  }
  if (const auto* net = std::get_if<Network>(&device)) {
    target = {net->host, net->port};
  } else {
    // Direct has returned and Network is handled above, so the device holds a Bonjour here.
    const auto [instance, type] = split_service_name(std::get<Bonjour>(device).name);
    const auto found = source_->locate(instance, type);
    if (!found) {
      return answer(false, std::nullopt, std::nullopt,
                    "The printer does not announce itself on the network. It may be off or on another network.");
    }
    target = *found;
  }
  // A latency of 0 ms still counts as reachable, because the test is on the optional and not on
  // its number.
  if (const auto ms = tcp_latency(target.host, target.port, 4s)) return answer(true, ms, target.port, std::nullopt);
  return answer(false, std::nullopt, std::nullopt, fmt::format("No answer on port {}.", target.port));
}

}  // namespace functions::printer
