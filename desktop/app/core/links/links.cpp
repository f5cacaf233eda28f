/*
 * Checks that a text is an https address with a valid host, and starts a program to open an
 * address. safe_url cuts the address into scheme, authority and port, then has valid_special_host
 * check the host as bracketed IPv6, as a domain, or as IPv4 when its last label is a number. open
 * takes the program from a setting guarded by a mutex and passes it to open_with, which runs it on
 * a detached thread. Both pass the address on as given, so the caller asks safe_url beforehand.
 */
#include "app/core/links/links.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <unicode/uidna.h>

#include "common/encoding/percent.hpp"
#include "common/log/log.hpp"
#include "common/process/process.hpp"

namespace core::links {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
using tovelo_common::encoding::hex_digit;
bool ascii_hex(char c) { return hex_digit(c) >= 0; }

// Keeps empty parts and gives at least one, so callers may use back() unchecked: "a..b" gives "a",
// "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address (decimal, 0x hex or 0 octal); none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" has no digits left by now and counts as 0.
  std::uint64_t n = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? ascii_hex(c) : radix == 8 ? (c >= '0' && c <= '7') : ascii_digit(c);
    if (!ok) return std::nullopt;
    // Past 2^32 no part is valid any more; stop growing.
    n = std::min<std::uint64_t>(n * radix + hex_digit(c), std::uint64_t(1) << 33);
  }
  return n;
}

// Whether the host's last label is a number, which makes the host an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is dropped, so "1.2.3.4." is still taken for an address.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Any run of digits counts, even "09". ipv4_number then refuses it as octal, so such a host
  // fails instead of passing as a name.
  if (!last.empty() && std::ranges::all_of(last, ascii_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), ascii_hex);
}

bool valid_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return false;
  // The last number fills all the bytes the others leave. "127.1" has two numbers, so the last
  // must be below 2^24; with four numbers the limit is 256. There are one to four numbers here,
  // which keeps the shift between 8 and 32.
  return numbers.back() < (std::uint64_t(1) << (8 * (5 - numbers.size())));
}

// The IPv6 address between the brackets, checked the way the URL Standard's parser reads it.
bool valid_ipv6(std::string_view in) {
  // `pieces` counts 16-bit pieces, and a "::" counts as one itself, so at most seven others fit
  // beside it. `compress` is set once a "::" was seen.
  std::size_t pieces = 0, i = 0;
  std::optional<std::size_t> compress;
  // Reads past the end give NUL, which matches no digit, dot or colon, so the look-aheads need no
  // bounds check.
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return false;
    i = 2;
    compress = ++pieces;
  }
  while (i < in.size()) {
    if (pieces == 8) return false;
    // The colon after a piece is consumed with that piece, so one found here is the second of a
    // "::". A second "::" is refused.
    if (in[i] == ':') {
      if (compress) return false;
      ++i;
      compress = ++pieces;
      continue;
    }
    std::size_t length = 0;
    while (length < 4 && ascii_hex(at(i))) ++i, ++length;
    if (at(i) == '.') {
      if (length == 0) return false;
      // The dot shows that these digits start an IPv4 tail, so they are read again as decimal. The
      // tail takes two pieces, hence at most six before it.
      i -= length;
      if (pieces > 6) return false;
      int seen = 0;
      while (i < in.size()) {
        if (seen > 0) {
          if (in[i] != '.' || seen >= 4) return false;
          ++i;
        }
        if (!ascii_digit(at(i))) return false;
        int value = -1;
        while (ascii_digit(at(i))) {
          // Refuses leading zeros: in "01" the value is 0 when the next digit comes.
          if (value == 0) return false;
          value = value < 0 ? at(i) - '0' : value * 10 + (at(i) - '0');
          if (value > 255) return false;
          ++i;
        }
        if (++seen == 2 || seen == 4) ++pieces;
      }
      if (seen != 4) return false;
      break;
    }
    if (at(i) == ':') {
      ++i;
      // A single colon at the end, as in "1:", is refused; "1::" goes on and meets its second
      // colon above.
      if (i >= in.size()) return false;
    } else if (i < in.size()) {
      return false;
    }
    ++pieces;
  }
  return compress || pieces == 8;
}

// UTS 46 processing as the URL Standard asks for it: non-transitional, bidi and joiner checks,
// no STD3 rules, no hyphen or DNS length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once and kept for the life of the process. If opening fails the null is kept too, and
  // every domain is refused.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                           UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &status);
  if (!idna) return std::nullopt;
  // Should the ASCII form not fit, ICU reports a failure status and the host is refused, not cut
  // short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these whatever options are set, so the checks that are not wanted are masked out
  // here.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_code_point(unsigned char c) {
  return c <= 0x20 || c == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_special_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.size() >= 2 && host.back() == ']' && valid_ipv6(host.substr(1, host.size() - 2));
  // Decoding comes before the character check, so "a%2Fb" is refused for the slash it hides.
  auto ascii = domain_to_ascii(tovelo_common::encoding::percent_decode(host));
  if (!ascii) return false;
  for (unsigned char c : *ascii)
    if (forbidden_domain_code_point(c)) return false;
  return !ends_in_a_number(*ascii) || valid_ipv4(*ascii);
}

}  // namespace

// The URL Standard's parser on an https address, reduced to whether it succeeds; an address it
// would change by stripping or deleting characters is refused, so what opens is what was checked.
bool safe_url(std::string_view address) {
  if (address.empty()) return false;
  if (static_cast<unsigned char>(address.front()) <= 0x20 || static_cast<unsigned char>(address.back()) <= 0x20)
    return false;
  if (address.find_first_of("\t\n\r") != std::string_view::npos) return false;

  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(address[0])) return false;
  std::string scheme;
  for (char c : address.substr(0, colon)) {
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(static_cast<char>(c | (ascii_alpha(c) ? 0x20 : 0)));
  }
  if (scheme != "https") return false;

  std::string_view rest = address.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // Colons inside brackets belong to an IPv6 address: "[::1]:8443" is split at the colon after the
  // bracket.
  bool in_brackets = false;
  std::size_t port_colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) {
    // An empty port passes. The range is tested after each digit, so a long run of digits cannot
    // overflow.
    std::uint32_t port = 0;
    for (char c : authority.substr(port_colon + 1)) {
      if (!ascii_digit(c)) return false;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return false;
    }
  }
  return valid_special_host(host);
}

namespace {
std::mutex opener_mutex;
std::string& opener_setting() {
  static std::string program;
  return program;
}
}  // namespace

void set_opener_program(std::string program) {
  std::lock_guard lock(opener_mutex);
  opener_setting() = std::move(program);
}

std::string opener_program() {
  std::lock_guard lock(opener_mutex);
  return opener_setting().empty() ? std::string(SYSTEM_OPENER) : opener_setting();
}

std::expected<void, std::string> open(std::string_view address) { return open_with(opener_program(), address); }

std::expected<void, std::string> open_with(const std::string& program, std::string_view address) {
  // A promise takes one value and throws on a second. The start callback and the end of the thread
  // both report, so `told` lets the first through and drops the rest.
  struct Start {
    std::promise<std::expected<void, std::string>> promise;
    std::atomic<bool> told{false};
    void tell(std::expected<void, std::string> r) {
      if (!told.exchange(true)) promise.set_value(std::move(r));
    }
  };
  // Shared, because the detached thread goes on using it after this call has returned.
  auto start = std::make_shared<Start>();
  auto told = start->promise.get_future();

  tovelo_common::process::Options o;
  o.program = program;
  o.args = {std::string(address)};
  o.inherit_env = true;  // the opener needs the desktop session's variables
  o.capture_stdout = false;
  o.capture_stderr = false;
  o.leave_group = true;  // the browser it starts must outlive it
  o.on_started = [start] { start->tell({}); };

  // The runner waits for the child's exit; that wait happens here, off the caller's thread.
  std::thread([start, o = std::move(o)] {
    auto r = tovelo_common::process::run(o);
    if (!r) {
      // When the program could not be started, this is the first report and the caller gets the
      // error. After a reported start it changes nothing.
      start->tell(std::unexpected(r.error().message));
    } else if (!r->success()) {
      static const auto log = tovelo_common::log::get("tovelo_desktop_lib::core::links");
      log->info("the opener ended with status {}", r->exit_code);
    }
    // Makes sure the wait below ends even if no report was made before.
    start->tell({});
  }).detach();
  return told.get();
}

}  // namespace core::links
