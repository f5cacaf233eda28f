/*
 * Turns the shell's menu description into a GTK menu and hangs it on one app indicator. build has
 * to succeed first, since the setters answer with an error while there is no indicator. Menus made
 * later by set_menu call the handler stored by build, because each clickable item carries a
 * pointer back to its StatusIcon.
 */
#include "app/shell/gtk/status_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace shell::gtk {

namespace {

// What a menu item's callback needs to know: whom to call and with which id. The pointer is not
// owning, so the StatusIcon has to outlive its menu items.
struct ItemData {
  StatusIcon* icon;
  std::string id;
};

}  // namespace

StatusIcon::~StatusIcon() {
  if (indicator_) g_object_unref(indicator_);
}

GtkWidget* StatusIcon::make_menu(const Menu& menu) {
  GtkWidget* m = gtk_menu_new();
  for (const MenuItem& item : menu.items) {
    GtkWidget* w = nullptr;
    // An empty id marks a separator; its label and enabled flag are not looked at.
    if (item.id.empty()) {
      w = gtk_separator_menu_item_new();
    } else {
      w = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      // Owned by the signal connection: the destroy callback given below deletes it when the
      // closure goes.
      auto* data = new ItemData{this, item.id};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* d = static_cast<ItemData*>(p);
            StatusIcon* self = d->icon;
            const std::string id = d->id;  // the handler may replace this very menu
            if (self->handler_) self->handler_(id);
            // Quit comes after the handler, so the handler has already run for that item; a null
            // app_ skips it.
            if (id == quit_item_id && self->app_) g_application_quit(self->app_);
          }),
          data, +[](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
  }
  gtk_widget_show_all(m);
  // Owned by the caller until the indicator takes its own reference.
  g_object_ref_sink(m);
  return m;
}

Status StatusIcon::build(const Menu& menu, MenuHandler handler, GApplication* app) {
  if (indicator_) return std::unexpected(std::string("the status icon exists already"));
  handler_ = std::move(handler);
  app_ = app;
  indicator_ = app_indicator_new("app.tovelo.desktop", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return std::unexpected(std::string("the status icon could not be created"));
  GtkWidget* m = make_menu(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(m));
  g_object_unref(m);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

Status StatusIcon::set_menu(const Menu& menu) {
  if (!indicator_) return std::unexpected(std::string("no status icon"));
  GtkWidget* m = make_menu(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(m));
  g_object_unref(m);
  return {};
}

Status StatusIcon::set_icon(const std::filesystem::path& png, std::string_view title) {
  if (!indicator_) return std::unexpected(std::string("no status icon"));
  // GTK wants zero-terminated text, which a string_view does not promise.
  const std::string t(title);
  app_indicator_set_icon_full(indicator_, png.c_str(), t.c_str());
  app_indicator_set_title(indicator_, t.c_str());
  return {};
}

}  // namespace shell::gtk
