#include <gtest/gtest.h>

#include "app/core/control/desktop.hpp"

namespace {

TEST(ControlPagesTest, PagesOpenTheSettingsAppOnTheirPanel) {
  const auto command = core::control::default_page_command();
  struct Case {
    std::optional<std::string> page;
    std::vector<std::string> argv;
  };
  const std::string app = "/usr/bin/gnome-control-center";
  for (const Case& c : std::vector<Case>{
           {std::nullopt, {app}},
           {"battery", {app, "power"}},
           {"wifi", {app, "wifi"}},
           {"trackpad", {app, "mouse"}},
           // Not a page of the table, or one without a panel here: the app's main window.
           {"no-such-page", {app}},
           {"--help", {app}},
       }) {
    auto argv = command(c.page);
    ASSERT_TRUE(argv) << c.page.value_or("(none)");
    EXPECT_EQ(*argv, c.argv) << c.page.value_or("(none)");
  }
}

}  // namespace
