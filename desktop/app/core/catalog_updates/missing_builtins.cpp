/*
 * Refuses a catalog that relies on built-in functions the app has not registered. The check it
 * hands out carries the platform and the lookup with it and, when called with a loaded catalog,
 * gathers the missing ids and joins them into one refusal text.
 */
#include "app/core/catalog_updates/missing_builtins.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace core::catalog_updates {

std::vector<std::string> missing_builtins(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                          tovelo_common::catalog::Platform platform,
                                          const std::function<bool(std::string_view)>& is_registered) {
  std::vector<std::string> out;
  for (const auto& f : loaded.catalog.functions) {
    const auto* impl = f.impl_for(platform);
    // A function with no implementation on this platform does not count as missing, nor does one
    // that is implemented by anything but a built-in.
    if (impl && std::holds_alternative<tovelo_common::catalog::ImplBuiltin>(*impl) && !is_registered(f.id)) {
      out.push_back(f.id);
    }
  }
  return out;
}

tovelo_common::catalog_loader::AcceptCheck builtin_acceptance(tovelo_common::catalog::Platform platform,
                                                              std::function<bool(std::string_view)> is_registered) {
  return [platform, is_registered = std::move(is_registered)](
             const tovelo_common::catalog_loader::LoadedCatalog& loaded) -> std::optional<std::string> {
    const auto missing = missing_builtins(loaded, platform, is_registered);
    if (missing.empty()) return std::nullopt;
    return "this app lacks built-in " + fmt::format("{}", fmt::join(missing, ", "));
  };
}

}  // namespace core::catalog_updates
