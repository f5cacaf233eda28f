#pragma once
// The built-in functions a catalog needs that this app does not have.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalog_loader/catalog_loader.hpp"

namespace core::catalog_updates {

// The ids, in catalog order, of the functions whose implementation on `platform` is built in and
// for which `is_registered` answers false.
std::vector<std::string> missing_builtins(const tovelo_common::catalog_loader::LoadedCatalog& loaded,
                                          tovelo_common::catalog::Platform platform,
                                          const std::function<bool(std::string_view)>& is_registered);

// The app's acceptance check of a catalog: refused ("this app lacks built-in a, b") when it needs
// built-in functions that `is_registered` does not know. The app and its development tools both
// load catalogs through it.
tovelo_common::catalog_loader::AcceptCheck builtin_acceptance(tovelo_common::catalog::Platform platform,
                                                              std::function<bool(std::string_view)> is_registered);

}  // namespace core::catalog_updates
