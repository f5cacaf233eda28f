#pragma once
// Screen control on this desktop: the runner the service link uses, the permission check and
// the permission prompt of the web UI's commands.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/control/permissions.hpp"
#include "app/core/control/runner.hpp"

namespace core::control {

enum class Permission { screen, accessibility };

// The program and arguments that open a settings page (none: the settings' main window).
using PageCommand =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::optional<std::string>& page)>;

// The settings app's own program, given the page name as its panel.
PageCommand default_page_command();

// Runners on this desktop's display; an empty factory when no display is named, so the session
// answers that this app cannot use the mouse.
RunnerFactory desktop_runner_factory(PageCommand command = default_page_command());

Permissions check_permissions();

// Asks for one permission; here both come with the display, so this only says when it lacks them.
std::expected<void, std::string> ask_for(Permission permission);

}  // namespace core::control
