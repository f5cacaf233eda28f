// Printers on a Linux system: CUPS's lpstat as on a Mac, and Avahi's browser, where installed,
// resolving an announced printer in place of dns-sd.
#include "app/functions/printer/printer.hpp"

namespace functions::printer {

using namespace std::chrono_literals;

std::string LinuxSource::device_listing() const {
  return prober_.probe_with("/usr/bin/lpstat", {"-v"}, {}, 5s).value_or("");
}

std::optional<HostPort> LinuxSource::locate(const std::string& instance, const std::string& service_type) const {
  // -t ends the browse once the cache has been dumped; the time limit bounds it all the same.
  const std::string text =
      prober_.probe_for("/usr/bin/avahi-browse", {"-p", "-r", "-t", "-k", service_type}, 3s);
  return parse_avahi_browse(text, instance);
}

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<LinuxSource>(probe::system_prober());
  return source;
}

}  // namespace functions::printer
