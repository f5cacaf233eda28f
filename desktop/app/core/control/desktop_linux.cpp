#include <cstdlib>

#include "app/core/control/desktop.hpp"
#include "app/core/control/worker.hpp"
#include "app/core/system_settings/system_settings.hpp"
#include "control/x11/x11.hpp"

namespace core::control {

namespace {
constexpr const char* settings_program = "/usr/bin/gnome-control-center";
}

PageCommand default_page_command() {
  return [](const std::optional<std::string>& page) -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> argv{settings_program};
    // The settings pages' own table names the panel; a page without one opens the main window.
    if (page && core::system_settings::find_page(*page)) {
      if (auto panel = core::system_settings::linux_panel(*page)) argv.emplace_back(*panel);
    }
    return argv;
  };
}

RunnerFactory desktop_runner_factory(PageCommand command) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return {};
  tovelo_control::x11::TargetApp target{"System Settings", {settings_program}};
  return runner_factory(std::make_shared<tovelo_control::x11::X11Host>(std::move(target), std::move(command)),
                        std::make_shared<tovelo_control::x11::X11System>());
}

Permissions check_permissions() {
  const auto p = tovelo_control::x11::X11System().permissions();
  return Permissions{p.screen, p.accessibility};
}

std::expected<void, std::string> ask_for(Permission permission) {
  const Permissions p = check_permissions();
  if (permission == Permission::screen ? p.screen : p.accessibility) return {};
  return std::unexpected(std::string(permission == Permission::screen
                                         ? "This desktop offers no X display whose screen Tovelo can read."
                                         : "This desktop's X display takes no synthetic input (XTest and XInput 2)."));
}

}  // namespace core::control
