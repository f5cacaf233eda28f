#pragma once
// The menu bar: the application menu, File, Edit, View, Window and Help, in the current language;
// every entry a standard one except Help's mail to the app's support.

#include <string_view>

#include "app/core/words/words.hpp"
#include "app/shell/shell.hpp"

namespace shell::menu {

inline constexpr std::string_view contact_id = "contact";

// Help's item: "Contact us: <address>" in the words given, as in the status icon's menu.
MenuBarItem contact(const core::words::Words& words);

// The whole menu bar in the words given; the application menu is titled with the product name.
MenuBar menu_bar(const core::words::Words& words, std::string_view product_name, std::string_view version);

// Builds the menu bar in the current language and makes it the app's; failures are logged and the
// old menu bar stays. `on_event` hears the app's own items (the status icon's menu handler, which
// starts the mail to the support address).
void set(Shell& app, MenuHandler on_event);

}  // namespace shell::menu
