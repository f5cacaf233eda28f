#pragma once
// The DNS test: three timed lookups of well-known names and the system's name servers.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/runtime/runtime.hpp"
#include "app/functions/probe/probe.hpp"

namespace functions::network {

inline constexpr std::array<std::string_view, 3> DNS_TEST_HOSTS = {"www.google.com", "www.cloudflare.com",
                                                                   "example.com"};

// Resolves a name (blocking); true when it gave at least one address.
using Resolver = std::function<bool(const std::string& host)>;
// The system's resolver (getaddrinfo, port 443; no connection is made).
bool system_resolve(const std::string& host);

struct Lookup {
  bool resolved = false;
  std::optional<std::int64_t> ms;
  bool operator==(const Lookup&) const = default;
};

// At most this many lookup threads are alive at once; a resolver that hangs leaves its thread
// behind, and once that many are left a lookup answers "not resolved" at once instead of starting
// another.
inline constexpr int kMaxLookupThreads = 4;

// Resolves `host` on a thread of its own and waits for it at most `limit`.
Lookup lookup(const std::string& host, std::chrono::nanoseconds limit, const Resolver& resolve = system_resolve);
// Lookup threads still running (for tests).
int lookup_threads();

// The servers of the first resolver of `scutil --dns`, each once, in order.
std::vector<std::string> parse_dns_servers(std::string_view text);
// The "nameserver" lines of a resolv.conf file, each once, in order.
std::vector<std::string> parse_resolv_conf(std::string_view text);

class Source {
 public:
  virtual ~Source() = default;
  virtual std::vector<std::string> servers() const = 0;
};

// scutil --dns through the probe.
class MacSource final : public Source {
 public:
  explicit MacSource(const probe::Prober& prober) : prober_(prober) {}
  std::vector<std::string> servers() const override;

 private:
  const probe::Prober& prober_;
};

// /etc/resolv.conf, or systemd-resolved's list of upstream servers when the file names only its
// local stub; below `root`.
class LinuxSource final : public Source {
 public:
  explicit LinuxSource(std::string root = "/");
  std::vector<std::string> servers() const override;

 private:
  std::string root_;
};

std::shared_ptr<const Source> this_system();

class DnsTest final : public core::runtime::Builtin {
 public:
  explicit DnsTest(std::shared_ptr<const Source> source = this_system(), Resolver resolve = system_resolve,
                   std::chrono::nanoseconds limit = std::chrono::seconds(4))
      : source_(std::move(source)), resolve_(std::move(resolve)), limit_(limit) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  std::shared_ptr<const Source> source_;
  Resolver resolve_;
  std::chrono::nanoseconds limit_;
};

}  // namespace functions::network
