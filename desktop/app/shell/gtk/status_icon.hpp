#pragma once
// The status icon on Linux: a StatusNotifierItem through libayatana-appindicator, with its picture
// from a PNG file and a GTK menu. Every call is made on the main thread.

#include <filesystem>
#include <string_view>

#include "app/shell/shell.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GApplication GApplication;
typedef struct _GtkWidget GtkWidget;

namespace shell::gtk {

class StatusIcon {
 public:
  StatusIcon() = default;
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;
  ~StatusIcon();

  // Creates the indicator with its menu; `app` is quit when the standard Quit item is chosen.
  Status build(const Menu& menu, MenuHandler handler, GApplication* app);
  bool exists() const { return indicator_ != nullptr; }
  Status set_menu(const Menu& menu);
  Status set_icon(const std::filesystem::path& png, std::string_view title);

 private:
  GtkWidget* make_menu(const Menu& menu);

  AppIndicator* indicator_ = nullptr;
  MenuHandler handler_;
  GApplication* app_ = nullptr;
};

}  // namespace shell::gtk
