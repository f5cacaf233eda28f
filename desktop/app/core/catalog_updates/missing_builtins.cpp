#include "app/core/catalog_updates/missing_builtins.hpp"

namespace core::catalog_updates {

std::vector<std::string> missing_builtins(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                          tovelo_common::catalog::Platform platform,
                                          const std::function<bool(std::string_view)>& is_registered) {
  std::vector<std::string> out;
  for (const auto& f : loaded.catalog.functions) {
    const auto* impl = f.impl_for(platform);
    if (impl && std::holds_alternative<tovelo_common::catalog::ImplBuiltin>(*impl) && !is_registered(f.id)) {
      out.push_back(f.id);
    }
  }
  return out;
}

}  // namespace core::catalog_updates
