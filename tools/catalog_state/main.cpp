// tovelo-catalog-state: loads the built-in catalog (and updates, when a folder is given) the way
// the app does at start-up and prints the catalog state as JSON. An update that needs built-in
// functions the app lacks is refused by the app's own check.
//
//   tovelo-catalog-state [--catalog DIR] [--updates DIR] [--key-set TEXT]
//
// --key-set replaces the built-in key set (for trying catalogs signed with another key).

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/core/catalog_updates/missing_builtins.hpp"
#include "app/core/runtime/runtime.hpp"
#include "common/build_config.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/log/log.hpp"

int main(int argc, char** argv) {
  namespace cl = tovelo_common::catalog_loader;
  std::filesystem::path catalog_dir = tovelo_common::build_config::source_catalog_dir;
  std::optional<std::filesystem::path> updates;
  std::string key_set = tovelo_common::build_config::catalog_keyset;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--catalog" || a == "--updates") && i + 1 < argc) {
      (a == "--catalog" ? catalog_dir : updates.emplace()) = argv[++i];
    } else if (a == "--key-set" && i + 1 < argc) {
      key_set = argv[++i];
    } else {
      fmt::print(stderr, "unknown argument: {}\n", a);
      return 2;
    }
  }
  const char* filter = std::getenv("TOVELO_LOG");
  tovelo_common::log::init_stderr(filter ? filter : tovelo_common::log::default_filter);

  constexpr auto platform = tovelo_common::catalog::Platform::Macos;
  // The app's registry of built-in functions, as the app builds it before loading a catalog.
  const core::runtime::Runtime registry = core::runtime::Runtime::new_(platform);
  const auto accept =
      core::catalog_updates::builtin_acceptance(platform, [&](std::string_view id) { return registry.is_registered(id); });
  auto best = cl::load_best(cl::CatalogSource::single(catalog_dir), updates, platform, key_set, accept);
  cl::CatalogState state = best ? best->loaded.state(best->source)
                                : cl::CatalogState{cl::CatalogState::Rejected{best.error().text()}};
  fmt::print("{}\n", state.to_json());
  return best ? 0 : 1;
}
