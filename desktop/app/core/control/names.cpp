#include "app/core/control/names.hpp"

#include "app/core/app_core/core.hpp"

namespace core::control {

std::expected<std::vector<std::string>, std::string> private_names(const Core& core) {
  std::vector<std::string> out;
  const auto& f = core.device_facts();
  // The home folder is a path, not a name on screen.
  for (const auto* fact : {&f.user_name, &f.computer_name, &f.local_host_name, &f.serial_number})
    if (*fact) out.push_back(**fact);
  auto stored = core.aliases().private_names();
  if (!stored) return std::unexpected("Tovelo could not read the names it keeps private: " + stored.error().text());
  for (auto& n : *stored) out.push_back(std::move(n));
  return out;
}

}  // namespace core::control
