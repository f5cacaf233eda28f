// On a Mac the processes come from ps, top and lsappinfo.
#include "app/functions/apps/apps.hpp"

namespace functions::apps {

std::shared_ptr<const Source> this_system() {
  static const std::shared_ptr<const Source> source = std::make_shared<MacSource>(probe::system_prober());
  return source;
}

}  // namespace functions::apps
