#pragma once
// The app's fixed configuration: identity, the two window definitions, the web UI's content
// security policy and the window-shell operations its pages may call. Built once at start-up.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/updater_config.hpp"

namespace shell {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct WindowDef {
  std::string label;
  std::string url;
  std::string title;
  Size size;
  std::optional<Size> min_size;
  bool visible = false;
  bool focus = false;
  bool resizable = true;
  bool decorations = true;
  bool hidden_title = false;
  bool transparent = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // The shell takes file drops instead of the page.
  bool native_drag_drop = false;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowDef> windows;
  std::string csp;
  // The window-shell operations ("plugin:<family>|<operation>") pages of the app's origin may call.
  std::vector<std::string> allowed_operations;
  // The self-updater's settings and what the bundle is made of.
  UpdaterConfig updater;
  BundleSettings bundle;
  WindowIcon window_icon;
};

// The content security policy, in the page's meta element and in every answer of the scheme.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ipc: http://ipc.localhost";

// The header of a built-in HTML page: the policy, and scripts from the origin plus the one
// recorded hash (`script_hash` in hash-source form; none when empty).
std::string page_policy(std::string_view script_hash);

// Of the shell's own operations, pages get only these two (dragging the window by its drag
// region and toggling maximised on a double click there).
inline constexpr std::array<std::string_view, 2> page_operations{"plugin:window|start_dragging",
                                                                 "plugin:window|internal_toggle_maximize"};

bool operation_allowed(const AppContext& app, std::string_view key);

// True for a semantic version without pre-release or build part ("0.4.4").
bool is_plain_semver(std::string_view v);

}  // namespace shell

namespace run {

// The configuration, or why a value in it does not parse.
std::expected<shell::AppContext, std::string> inner();

}  // namespace run
