#pragma once
// Printer reachability: how a set-up printer is attached, where an announced one lives, and one
// timed TCP connection to it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/core/runtime/runtime.hpp"
#include "app/functions/probe/probe.hpp"

namespace functions::printer {

struct Network {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Network&) const = default;
};
struct Bonjour {
  std::string name;  // the DNS-SD service name
  bool operator==(const Bonjour&) const = default;
};
struct Direct {
  std::string scheme;  // lower case
  bool operator==(const Direct&) const = default;
};
using Device = std::variant<Network, Bonjour, Direct>;

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};

// The device URI that `lpstat -v` lists for the queue `name` (matched exactly), or nothing.
std::optional<std::string> device_uri(std::string_view lpstat_text, std::string_view name);
Device parse_device(std::string_view uri);
// An announced name as the instance name and the service type ("_ipp._tcp" when it names none).
std::pair<std::string, std::string> split_service_name(std::string_view name);
// The first "can be reached at <host>.:<port>" of `dns-sd -L`.
std::optional<HostPort> parse_dns_sd(std::string_view text);
// The first resolved entry ("=" line) of `avahi-browse -p -r` for the instance name: its address
// and port.
std::optional<HostPort> parse_avahi_browse(std::string_view text, std::string_view instance);
// Milliseconds (rounded down) that one TCP connection to the first address of host and port took;
// nothing when it does not resolve, is refused or does not answer within `limit`.
std::optional<std::int64_t> tcp_latency(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

class Source {
 public:
  virtual ~Source() = default;
  // The printers' device listing (lpstat -v); "" when there is none.
  virtual std::string device_listing() const = 0;
  // Where an announced printer lives, within a few seconds.
  virtual std::optional<HostPort> locate(const std::string& instance, const std::string& service_type) const = 0;
};

// lpstat and dns-sd through the probe.
class MacSource final : public Source {
 public:
  explicit MacSource(const probe::Prober& prober) : prober_(prober) {}
  std::string device_listing() const override;
  std::optional<HostPort> locate(const std::string& instance, const std::string& service_type) const override;

 private:
  const probe::Prober& prober_;
};

// lpstat from CUPS, and Avahi's browser in place of dns-sd.
class LinuxSource final : public Source {
 public:
  explicit LinuxSource(const probe::Prober& prober) : prober_(prober) {}
  std::string device_listing() const override;
  std::optional<HostPort> locate(const std::string& instance, const std::string& service_type) const override;

 private:
  const probe::Prober& prober_;
};

std::shared_ptr<const Source> this_system();

class CheckReachable final : public core::runtime::Builtin {
 public:
  explicit CheckReachable(std::shared_ptr<const Source> source = this_system()) : source_(std::move(source)) {}
  // {"printer": queue name}.
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  std::shared_ptr<const Source> source_;
};

}  // namespace functions::printer
