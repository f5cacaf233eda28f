// On a Mac the observations come from its own tools.
#include "app/functions/system/source.hpp"

namespace functions::system {

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<MacSource>(probe::system_prober());
  return source;
}

}  // namespace functions::system
