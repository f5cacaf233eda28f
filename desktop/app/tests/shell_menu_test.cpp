// The menu bar's model in the six languages, its standard items in order, and setting it again
// after a language change.
#include <gtest/gtest.h>

#include "app/core/language/language.hpp"
#include "app/shell/menu.hpp"
#include "app/version.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"

namespace {

using Role = shell::MenuBarItem::Role;

// Checks the menu bar from the plain model outwards: `menu_bar` is compared whole in English, then
// by titles and key labels in six languages, and at last `menu::set` hands it to a fake shell that
// keeps what it was given. `menu_bar` gets its words as an argument, while `set` takes the
// language last passed to `language::remember`, so that call has to come before it. That choice
// lives outside the fake shell, which is why the last test names a language before each `set`.
TEST(ShellMenuTest, SixMenusOfStandardItemsAndTheContactItem) {
  const shell::MenuBar bar = shell::menu::menu_bar(core::words::ENGLISH, "Tovelo", "0.4.4");
  EXPECT_EQ(bar.product_name, "Tovelo");
  EXPECT_EQ(bar.version, "0.4.4");
  // Titles are paired with roles in vectors because order counts, separators included. The first
  // menu bears the product name, so only the other five titles depend on the language.
  const std::vector<std::pair<std::string, std::vector<Role>>> expected = {
      {"Tovelo",
       {Role::about, Role::separator, Role::services, Role::separator, Role::hide, Role::hide_others, Role::show_all,
        Role::separator, Role::quit}},
      {"File", {Role::close_window}},
      {"Edit", {Role::undo, Role::redo, Role::separator, Role::cut, Role::copy, Role::paste, Role::select_all}},
      {"View", {Role::full_screen}},
      {"Window", {Role::minimize, Role::zoom, Role::separator, Role::close_window}},
      {"Help", {Role::own}},
  };
  // Stops the test on a wrong count, since the loop below indexes `bar.menus` by the size of
  // `expected` and would read past the end of a shorter list.
  ASSERT_EQ(bar.menus.size(), expected.size());
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bar.menus[i].title, expected[i].first);
    std::vector<Role> roles;
    for (const auto& item : bar.menus[i].items) {
      roles.push_back(item.role);
      // Labels run on in one flat list across the menus, without separators. "Close Window"
      // therefore appears twice below, once from File and once from Window.
      if (item.role != Role::separator) labels.push_back(item.label);
      // Both sides are booleans: a standard item must have an empty id and an `own` item a filled
      // one. An id on Quit, or none on the contact item, breaks the equality.
      EXPECT_EQ(item.id.empty(), item.role != Role::own) << item.label;
    }
    EXPECT_EQ(roles, expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"About Tovelo", "Services", "Hide Tovelo", "Hide Others", "Show All",
                                              "Quit Tovelo", "Close Window", "Undo", "Redo", "Cut", "Copy", "Paste",
                                              "Select All", "Enter Full Screen", "Minimize", "Zoom", "Close Window",
                                              "Contact us: support@tovelo.app"}));
  EXPECT_EQ(bar.menus[5].items[0].id, "contact");
}

TEST(ShellMenuTest, EveryLanguageTitlesAndLabelsItsOwnMenuBar) {
  struct Case {
    const core::words::Words* words;
    std::vector<std::string> titles;  // after the application menu, which keeps the product name
    const char* about;
    const char* quit;
    const char* contact;
  };
  const std::vector<Case> cases = {
      {&core::words::ENGLISH, {"File", "Edit", "View", "Window", "Help"}, "About Tovelo", "Quit Tovelo",
       "Contact us: support@tovelo.app"},
      {&core::words::GERMAN, {"Ablage", "Bearbeiten", "Darstellung", "Fenster", "Hilfe"}, "Über Tovelo",
       "Tovelo beenden", "Kontakt: support@tovelo.app"},
      {&core::words::FRENCH, {"Fichier", "Édition", "Présentation", "Fenêtre", "Aide"}, "À propos de Tovelo",
       "Quitter Tovelo", "Nous contacter\u00A0: support@tovelo.app"},
      {&core::words::SPANISH, {"Archivo", "Edición", "Visualización", "Ventana", "Ayuda"}, "Acerca de Tovelo",
       "Salir de Tovelo", "Contacto: support@tovelo.app"},
      {&core::words::ITALIAN, {"File", "Modifica", "Vista", "Finestra", "Aiuto"}, "Informazioni su Tovelo",
       "Esci da Tovelo", "Contattaci: support@tovelo.app"},
      {&core::words::PORTUGUESE, {"Arquivo", "Editar", "Visualizar", "Janela", "Ajuda"}, "Sobre o Tovelo",
       "Encerrar Tovelo", "Fale conosco: support@tovelo.app"},
  };
  for (const Case& c : cases) {
    const shell::MenuBar bar = shell::menu::menu_bar(*c.words, "Tovelo", "0.4.4");
    // Index 5, the help menu, is read below, so a shorter bar must end the test here.
    ASSERT_EQ(bar.menus.size(), 6u);
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < bar.menus.size(); ++i) titles.push_back(bar.menus[i].title);
    EXPECT_EQ(bar.menus[0].title, "Tovelo");
    EXPECT_EQ(titles, c.titles);
    // About has to stay the first item and Quit the last, as both are found by position only.
    EXPECT_EQ(bar.menus[0].items.front().label, c.about);
    EXPECT_EQ(bar.menus[0].items.back().label, c.quit);
    EXPECT_EQ(bar.menus[5].items[0].label, c.contact);
    EXPECT_EQ(bar.menus[5].items[0], shell::menu::contact(*c.words));
    // No label is left empty or with a placeholder unfilled.
    for (const auto& m : bar.menus) {
      for (const auto& item : m.items) {
        if (item.role == Role::separator) continue;
        EXPECT_FALSE(item.label.empty()) << c.about;
        EXPECT_EQ(item.label.find('{'), std::string::npos) << item.label;
      }
    }
  }
}

TEST(ShellMenuTest, SetInTheCurrentLanguageAndAgainAfterAChange) {
  tovelo_testing::FakeShell app;
  core::language::remember("fr");
  std::vector<std::string> chosen;
  // The id arrives as a view, so it is copied into a string that can still be compared after the
  // callback has returned.
  shell::menu::set(app, [&](std::string_view id) { chosen.emplace_back(id); });
  // Both lines that follow need a stored menu bar, the first of them by dereferencing it.
  ASSERT_TRUE(app.menu_bar());
  EXPECT_EQ(*app.menu_bar(), shell::menu::menu_bar(core::words::FRENCH, "Tovelo", tovelo_desktop::app_version));
  app.choose_menu_item("contact");
  EXPECT_EQ(chosen, std::vector<std::string>{"contact"});

  core::language::remember("de");
  // An empty callback will do, as no item is chosen after this. Title 1 is read because title 0 is
  // the product name and would not show the change.
  shell::menu::set(app, {});
  EXPECT_EQ(app.menu_bar()->menus[1].title, "Ablage");

  // A menu bar the shell refuses: logged, and the one set before stays.
  app.fail_menu_bar = "no main window";
  core::language::remember("en");
  // The capture has to exist before the call whose warning it collects. Had the refused English
  // bar been kept, title 1 would read "File" instead of "Ablage".
  tovelo_common::log::Capture capture;
  shell::menu::set(app, {});
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib::shell::menu",
                               "could not set the menu bar: no main window"));
  EXPECT_EQ(app.menu_bar()->menus[1].title, "Ablage");
}

}  // namespace
