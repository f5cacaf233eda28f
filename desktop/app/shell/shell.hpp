#pragma once
// The window shell as the rest of the app sees it: windows found by label, events to the pages,
// commands from the pages, the custom scheme, the status icon, menus, the global shortcut, the
// app's folders and the main thread. The real one runs on GTK 3 and WebKitGTK (shell_gtk.cpp);
// tests drive a fake (testing/fake_shell.hpp).

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/reader.hpp"

namespace core {
class Core;
}

namespace shell {

class ServiceClient;

inline constexpr std::string_view log_target = "tovelo_desktop_lib";
inline constexpr std::string_view app_id = "app.tovelo.desktop";
inline constexpr std::string_view scheme = "tovui";
// Pages of this origin (and only these) are the app's own.
inline constexpr std::string_view ui_origin = "tovui://localhost/";

using Status = std::expected<void, std::string>;

// A request of the custom scheme, as the shell hands it to the scheme handler.
struct SchemeRequest {
  std::string method;
  std::string uri;
  // The URI's path, with its leading "/" (no query or fragment).
  std::string path;
  // The label of the window whose page asks.
  std::string window;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

// Takes exactly one answer of a command: a result or an error, each JSON text.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void ok(std::string json) = 0;
  virtual void fail(std::string json) = 0;
};

// One command call of a page. The arguments are JSON, or a raw byte payload.
struct CommandCall {
  struct Bytes {
    std::string data;
  };
  std::string name;
  std::variant<tovelo_common::json::Value, Bytes> args = tovelo_common::json::Value::object();
  std::string window;
  std::unique_ptr<Reply> reply;
};

// Takes the call; true when the name is one of the app's commands (then the call is answered
// exactly once), false when it is not (the shell then fails the call with "Command {} not found").
using CommandHandler = std::function<bool(CommandCall&)>;

// The error (JSON text) of a call whose name no command has: "Command {} not found".
std::string commands_not_found(std::string_view name);

struct WindowEvent {
  enum class Kind { close_requested, focus_in, focus_out, other };
  Kind kind = Kind::other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

enum class RunEvent { ready, reopen };

// A menu of the status icon or the menu bar; an item with an empty id is a separator.
struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};
struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};
using MenuHandler = std::function<void(std::string_view id)>;
// The item id of the standard Quit entry: the shell quits the app itself when it is chosen.
inline constexpr std::string_view quit_item_id = "quit";

// The menu bar: menus of standard items, which the shell carries out itself with the platform's
// usual shortcuts, and the app's own items, whose ids go to the handler.
struct MenuBarItem {
  enum class Role {
    own, separator, about, services, hide, hide_others, show_all, quit, close_window,
    undo, redo, cut, copy, paste, select_all, full_screen, minimize, zoom,
  };
  Role role = Role::own;
  std::string id;  // own items only
  std::string label;
  bool operator==(const MenuBarItem&) const = default;
};
struct MenuBarMenu {
  std::string title;
  std::vector<MenuBarItem> items;
  bool operator==(const MenuBarMenu&) const = default;
};
struct MenuBar {
  // What the About item shows.
  std::string product_name;
  std::string version;
  std::vector<MenuBarMenu> menus;
  bool operator==(const MenuBar&) const = default;
};

// The two values commands take from the shell: the core and the service client. Each is put in
// once and stays for the life of the process.
class StateContainer {
 public:
  // False (and the old value kept) when one is there already.
  bool put_core(std::shared_ptr<core::Core> c);
  bool put_client(std::shared_ptr<ServiceClient> c);
  std::shared_ptr<core::Core> core() const;
  std::shared_ptr<ServiceClient> client() const;

  // Further shared parts (status icon, quick bar, updater …), one per type, put in once by setup.
  template <class T>
  bool put(std::shared_ptr<T> v) {
    std::lock_guard lock(mu_);
    return parts_.try_emplace(std::type_index(typeid(T)), std::move(v)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = parts_.find(std::type_index(typeid(T)));
    return it == parts_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> parts_;
  std::shared_ptr<core::Core> core_;
  std::shared_ptr<ServiceClient> client_;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- windows, by label; every one may be called from any thread ----
  virtual bool has_window(std::string_view label) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status center(std::string_view label) = 0;
  virtual Status set_size(std::string_view label, double width, double height) = 0;
  virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
  // The handler runs on the main thread for each event of the window.
  virtual Status on_window_event(std::string_view label, WindowEventHandler handler) = 0;

  // ---- events: a named event with a JSON payload, to every window or to one ----
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;

  // ---- main thread ----
  virtual bool on_main_thread() const = 0;
  // Runs `fn` on the main thread and waits for it; inline when already there.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Runs `fn` on the main thread later, without waiting.
  virtual void post(std::function<void()> fn) = 0;

  // ---- status icon, menus, shortcut ----
  virtual Status tray_build(const Menu& menu, MenuHandler handler) = 0;
  virtual Status tray_set_icon(const std::filesystem::path& png, std::string_view title) = 0;
  // Whether the status icon exists, and giving it a new menu (its handler stays).
  virtual bool has_tray() { return false; }
  virtual Status tray_set_menu(const Menu&) { return std::unexpected(std::string("no status icon")); }
  virtual Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) = 0;
  // Replaces the app's menu bar as a whole (on this system: the main window's).
  virtual Status set_menu_bar(const MenuBar& bar, MenuHandler handler) = 0;

  // ---- folders ----
  virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;
  virtual std::optional<std::filesystem::path> resource_dir() = 0;

  StateContainer& state() { return state_; }

 private:
  StateContainer state_;
};

}  // namespace shell
