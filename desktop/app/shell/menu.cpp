/*
 * Describes the menu bar as plain data in a given language and hands it to the shell. menu_bar
 * puts together the titles, roles and separators, and set feeds it the current words and the
 * package's name and version from the configuration. Choices of the app's own item go to the
 * handler passed to set.
 */
#include "app/shell/menu.hpp"

#include "app/shell/app_config.hpp"
#include "app/shell/tray.hpp"
#include "common/log/log.hpp"

namespace shell::menu {

namespace {

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::menu"); }

using Role = MenuBarItem::Role;

// The role alone identifies a standard entry; its id stays empty, unlike that of contact, which
// the handler needs.
MenuBarItem standard(Role role, std::string_view label) { return {role, "", std::string(label)}; }
MenuBarItem separator() { return {Role::separator, "", ""}; }

}  // namespace

// The support address is filled into the translated text, so translations need not contain it.
MenuBarItem contact(const core::words::Words& words) {
  return {Role::own, std::string(contact_id), core::words::fill(words[core::words::CONTACT_US], {tray::support_address})};
}

MenuBar menu_bar(const core::words::Words& w, std::string_view product_name, std::string_view version) {
  namespace e = core::words;
  // The titles are copied into strings, so the bar does not depend on the views passed in.
  MenuBar bar;
  bar.product_name = product_name;
  bar.version = version;
  bar.menus = {
      {std::string(product_name),
       {standard(Role::about, w[e::MENU_ABOUT]), separator(), standard(Role::services, w[e::MENU_SERVICES]),
        separator(), standard(Role::hide, w[e::MENU_HIDE]), standard(Role::hide_others, w[e::MENU_HIDE_OTHERS]),
        standard(Role::show_all, w[e::MENU_SHOW_ALL]), separator(), standard(Role::quit, w[e::QUIT_APP])}},
      {std::string(w[e::MENU_FILE]), {standard(Role::close_window, w[e::MENU_CLOSE_WINDOW])}},
      {std::string(w[e::MENU_EDIT]),
       {standard(Role::undo, w[e::MENU_UNDO]), standard(Role::redo, w[e::MENU_REDO]), separator(),
        standard(Role::cut, w[e::MENU_CUT]), standard(Role::copy, w[e::MENU_COPY]),
        standard(Role::paste, w[e::MENU_PASTE]), standard(Role::select_all, w[e::MENU_SELECT_ALL])}},
      {std::string(w[e::MENU_VIEW]), {standard(Role::full_screen, w[e::MENU_FULL_SCREEN])}},
      {std::string(w[e::MENU_WINDOW]),
       {standard(Role::minimize, w[e::MENU_MINIMIZE]), standard(Role::zoom, w[e::MENU_ZOOM]), separator(),
        standard(Role::close_window, w[e::MENU_CLOSE_WINDOW])}},
      {std::string(w[e::MENU_HELP]), {contact(w)}},
  };
  return bar;
}

// The words are read once, here, so after a change of language this has to be called again for the
// bar to follow.
void set(Shell& app, MenuHandler on_event) {
  auto config = run::inner();
  // Without the configuration there is no name or version to show, so the shell is not touched.
  if (!config) {
    logger()->warn("could not build the menu bar: {}", config.error());
    return;
  }
  const MenuBar bar = menu_bar(core::words::now(), config->package.name, config->package.version);
  if (auto done = app.set_menu_bar(bar, std::move(on_event)); !done) {
    logger()->warn("could not set the menu bar: {}", done.error());
  }
}

}  // namespace shell::menu
