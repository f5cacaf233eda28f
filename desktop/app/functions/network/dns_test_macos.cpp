// On a Mac the name servers come from scutil.
#include "app/functions/network/dns_test.hpp"

namespace functions::network {

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<MacSource>(probe::system_prober());
  return source;
}

}  // namespace functions::network
