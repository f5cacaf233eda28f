/*
 * Checks how the default page command turns a settings page name into the arguments that start
 * gnome-control-center. Each test points PATH at a temporary folder first, so the answer doesn't
 * depend on what the machine has installed. With an executable in that folder its full path is
 * expected, and with an empty folder the fixed path under /usr/bin.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "app/core/control/desktop.hpp"
#include "testing/support.hpp"

namespace {

// PATH for the life of the object.
class PathSet {
 public:
  explicit PathSet(const std::string& path) {
    if (const char* old = std::getenv("PATH")) kept_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathSet() {
    // An unset PATH is unset again rather than left as an empty string.
    if (kept_) ::setenv("PATH", kept_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> kept_;
};

TEST(ControlPagesTest, PagesOpenTheSettingsAppOnTheirPanel) {
  tovelo_testing::TempDir bin;
  const std::string app = (bin / "gnome-control-center").string();
  std::ofstream(app) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
  // The lookup has to get past the relative entry in front to find the absolute folder.
  const PathSet path("relative:" + bin.path().string());
  const auto command = core::control::default_page_command();
  struct Case {
    std::optional<std::string> page;
    std::vector<std::string> argv;
  };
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

TEST(ControlPagesTest, WithoutASettingsAppTheUsualPlaceIsNamed) {
  tovelo_testing::TempDir empty;
  const PathSet path(empty.path().string());
  auto argv = core::control::default_page_command()(std::string("wifi"));
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"/usr/bin/gnome-control-center", "wifi"}));
}

}  // namespace
