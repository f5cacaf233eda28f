// On a Mac the battery is read from its registry entry and pmset.
#include "app/functions/battery/battery.hpp"

namespace functions::battery {

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<MacSource>(probe::system_prober());
  return source;
}

}  // namespace functions::battery
