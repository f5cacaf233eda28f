#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/core/control/desktop.hpp"
#include "app/core/control/worker.hpp"
#include "app/core/system_settings/system_settings.hpp"
#include "control/x11/x11.hpp"

namespace core::control {

namespace {
// The settings app on the PATH; where none is installed, the usual place, so that the failure to
// start it names what was missing.
std::string settings_program() {
  return core::system_settings::find_linux_settings_app().program.value_or("/usr/bin/gnome-control-center");
}
}  // namespace

PageCommand default_page_command() {
  return [program = settings_program()](const std::optional<std::string>& page)
             -> std::expected<std::vector<std::string>, std::string> {
    std::vector<std::string> argv{program};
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
  // Its windows are told by the executable the process runs, which is the program's real path.
  std::error_code ec;
  const std::string program = settings_program();
  const auto real = std::filesystem::canonical(program, ec);
  tovelo_control::x11::TargetApp target{"System Settings", {ec ? program : real.string()}};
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
