// The name servers of a Linux system: resolv.conf, or systemd-resolved's upstream list behind its
// local stub.
#include <fstream>
#include <sstream>

#include "app/functions/network/dns_test.hpp"

namespace functions::network {

namespace {

std::string whole_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  if (f) s << f.rdbuf();
  return s.str();
}

}  // namespace

LinuxSource::LinuxSource(std::string root) : root_(std::move(root)) {
  if (root_.empty() || root_.back() != '/') root_.push_back('/');
}

std::vector<std::string> LinuxSource::servers() const {
  auto servers = parse_resolv_conf(whole_file(root_ + "etc/resolv.conf"));
  if (servers == std::vector<std::string>{"127.0.0.53"}) {
    if (auto upstream = parse_resolv_conf(whole_file(root_ + "run/systemd/resolve/resolv.conf")); !upstream.empty()) {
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
