/*
 * Checks which built-in functions a loaded catalog needs on a platform that the app has not
 * registered. One catalog mixes built-ins, a script and a Windows-only function, and is asked
 * about with two sets of registered names.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/core/catalog_updates/missing_builtins.hpp"
#include "testing/catalog_fixtures.hpp"

namespace cat = tovelo_common::catalog;

TEST(CatalogUpdatesTest, MissingBuiltinsInCatalogOrder) {
  tovelo_common::catalog_loader::LoadedCatalog loaded;
  auto add = [&](std::string id, std::optional<cat::Impl> mac, std::optional<cat::Impl> win = std::nullopt) {
    cat::CatalogFunction f;
    f.id = std::move(id);
    if (mac) f.impl[cat::Platform::Macos] = *mac;
    if (win) f.impl[cat::Platform::Windows] = *win;
    loaded.catalog.functions.push_back(std::move(f));
  };
  // "z.new" is added before "b.new", so the expected result shows catalog order rather than sorted
  // order.
  add("z.new", cat::ImplBuiltin{});
  add("a.known", cat::ImplBuiltin{});
  add("s.script", cat::ImplScript{"s.sh", "00"});
  // Without a macOS implementation this one counts for Windows only.
  add("w.only", std::nullopt, cat::ImplBuiltin{});
  add("b.new", cat::ImplBuiltin{});
  std::set<std::string, std::less<>> registered{"a.known"};
  // Captured by reference, so the reassignment below changes its answers.
  auto is_registered = [&](std::string_view id) { return registered.contains(id); };
  EXPECT_EQ(core::catalog_updates::missing_builtins(loaded, cat::Platform::Macos, is_registered),
            (std::vector<std::string>{"z.new", "b.new"}));
  EXPECT_EQ(core::catalog_updates::missing_builtins(loaded, cat::Platform::Windows, is_registered),
            (std::vector<std::string>{"w.only"}));
  registered = {"z.new", "a.known", "b.new"};
  EXPECT_TRUE(core::catalog_updates::missing_builtins(loaded, cat::Platform::Macos, is_registered).empty());
}
