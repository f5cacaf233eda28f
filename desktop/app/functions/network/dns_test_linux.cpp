// The name servers of a Linux system: resolv.conf, or systemd-resolved's upstream list behind its
// local stub.
#include "app/functions/network/dns_test.hpp"
#include "app/functions/system/source.hpp"

namespace functions::network {

LinuxSource::LinuxSource(std::string root) : root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_.push_back('/');
}

std::vector<std::string> LinuxSource::servers() const {
  auto servers = parse_resolv_conf(functions::system::file_text(root_ + "etc/resolv.conf").value_or(""));
  if (servers == std::vector<std::string>{"127.0.0.53"}) {
    if (auto upstream = parse_resolv_conf(functions::system::file_text(root_ + "run/systemd/resolve/resolv.conf").value_or("")); !upstream.empty()) {
      return upstream;
    }
  }
  return servers;
}

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<LinuxSource>();
  return source;
}

}  // namespace functions::network
