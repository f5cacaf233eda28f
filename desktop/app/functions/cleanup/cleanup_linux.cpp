// On Linux the cleanup's folders are the XDG counterparts of the Mac's.
#include <cstdlib>

#include "app/functions/cleanup/cleanup.hpp"

namespace functions::cleanup {

Layout this_layout(const std::filesystem::path& home) {
  return linux_layout(home, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  });
}

}  // namespace functions::cleanup
