// On a Mac printers are found with lpstat and dns-sd.
#include "app/functions/printer/printer.hpp"

namespace functions::printer {

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<MacSource>(probe::system_prober());
  return source;
}

}  // namespace functions::printer
