#pragma once
// The status-bar icon: a drawn picture whose dot shows the last health scan's tone, the tooltip,
// and its menu (open the main window, the quick bar, a mail to support, quit) in the current
// language.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace shell::tray {

inline constexpr std::string_view icon_id = "main";
inline constexpr std::string_view tooltip = "Tovelo";
inline constexpr std::string_view support_address = "support@tovelo.app";
inline constexpr int icon_size = 36;
inline constexpr std::size_t icon_bytes = icon_size * icon_size * 4;

using Picture = std::array<std::uint8_t, icon_bytes>;

// The 36 × 36 RGBA picture (straight alpha, rows top to bottom) of a tone 0 to 3; a tone above
// 3 draws as 3.
Picture draw_icon(std::uint8_t tone);

// The menu in the current language.
Menu menu_items();

// What the "quick" entry does: the quick bar's show, given by whoever builds the icon.
using ShowQuick = std::function<void(Shell&)>;

// Handles a chosen entry of the status-bar menu or of the menu bar.
void on_menu_event(Shell& app, std::string_view id, const ShowQuick& show_quick);

// The private folder in which the pictures are written for the icon: `<runtime>/app.tovelo.desktop/tray`
// ($XDG_RUNTIME_DIR, else the app's data folder), mode 0700, made when missing.
std::expected<std::filesystem::path, std::string> picture_folder(Shell& app);
// Writes the picture of a tone as a PNG file into `folder`; gives its path.
std::expected<std::filesystem::path, std::string> write_picture(const std::filesystem::path& folder, std::uint8_t tone);

// Creates the icon with tone 0, the tooltip and the menu; the shell's error when it cannot.
Status build(Shell& app, ShowQuick show_quick = {});
// Rebuilds the menu in the current language; nothing without the icon; failures are logged.
void relabel(Shell& app);
// Shows a tone; nothing without the icon; a failure is logged and the old picture stays.
void set_tone(Shell& app, std::uint8_t tone);

}  // namespace shell::tray
