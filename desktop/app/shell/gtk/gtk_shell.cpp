/*
 * Runs the desktop shell on GTK and WebKit: it opens the windows, serves their pages from the
 * app's own URI scheme, and carries commands, events, menus and shortcuts between pages and host.
 * build must come first, then run_loop, whose first activation creates the windows and runs the
 * setup hook. A page's message is checked, turned into a command with a reply object, and answered
 * through that object later or at once. Widgets and the window map belong to the main thread, so
 * calls from other threads are carried over to it.
 */
#include "app/shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>
#include <list>
#include <map>
#include <thread>

#include "app/core/app_core/core.hpp"
#include "app/core/open_at_login/open_at_login.hpp"
#include "app/core/tls/tls.hpp"
#include "app/shell/app_config.hpp"
#include "app/shell/gtk/status_icon.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/random/random.hpp"

namespace shell::gtk {

namespace {

namespace json = tovelo_common::json;

auto logger() { return tovelo_common::log::get("tovelo_desktop_lib::shell::gtk"); }

// The user agent names the Mac so the web UI picks the app's wording.
constexpr const char* user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Tovelo/0.4.4";
// Refused messages keep their reply unanswered; the oldest are let go beyond this many.
constexpr std::size_t kept_refusals = 32;

// Serves two checks: the page a message comes from, in message, and the page a window may move to,
// in decide.
bool is_ui_address(std::string_view uri) { return uri.starts_with(ui_origin); }

// Each window gets its own value. The 24 random bytes become 32 base64 characters, with no padding
// because 24 divides by 3.
std::string new_secret() {
  std::array<std::uint8_t, 24> bytes{};
  tovelo_common::random::system_random()->fill(bytes);
  return tovelo_common::encoding::base64_encode(bytes);
}

// Runs fn on the thread of GLib's default main context. If the caller already owns that context,
// GLib runs fn before this returns; from another thread it is queued for the loop. The function is
// moved to the heap because a queued call outlives this frame, and the destroy callback deletes it
// after the run.
void invoke_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Ends the source after one run; GLib would otherwise call fn again and again.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Declared early because Win and WebReply refer to the shell before its definition.
class GtkShell;

// One window with its page. Signal handlers and the focus timer keep a plain pointer to this
// object, so it must stay at one address; the map therefore holds it through unique_ptr.
struct Win {
  GtkShell* shell = nullptr;
  WindowDef def;
  GtkWidget* window = nullptr;
  // Holds the menu bar (main window only) above the web view.
  GtkWidget* box = nullptr;
  // Null until set_menu_bar has run; a later call destroys this bar and puts a new one here.
  GtkWidget* menu_bar = nullptr;
  // The window's own menu shortcuts (main window only; owned by the window).
  GtkAccelGroup* accels = nullptr;
  // A focus loss waiting to be passed on (0: none).
  guint focus_out_pending = 0;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Written into the bridge script when the window is created and compared with the field s of
  // each message.
  std::string secret;
  // Empty until on_window_event sets it; window_event then skips the call and nothing prevents a
  // close.
  WindowEventHandler handler;
  // Holds one reference per refused reply, oldest at the front.
  std::deque<WebKitScriptMessageReply*> refused;
};

// Answers one command through WebKit's reply object, on the main thread.
class WebReply final : public Reply {
 public:
  WebReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context);
  ~WebReply() override;
  void ok(std::string json) override { finish(true, std::move(json)); }
  void fail(std::string json) override { finish(false, std::move(json)); }

 private:
  void finish(bool ok, std::string value);
  GtkShell& shell_;
  // Null once an answer has been given, which is how a second answer and the destructor know there
  // is nothing left to do.
  WebKitScriptMessageReply* reply_;
  // The script context in which the answer string is made; its reference is released together with
  // that of the reply.
  JSCContext* context_;
};

// Public calls that touch a window go through run_on_main or post, so they may come from other
// threads. The methods called by GTK and WebKit signals already run on the main thread and use the
// window map directly.
class GtkShell final : public AppShell {
 public:
  // The constructing thread is recorded as the main thread, so it must also be the one that calls
  // build and run_loop.
  explicit GtkShell(Options options) : options_(options), main_thread_(std::this_thread::get_id()) {}
  ~GtkShell() override {
    if (app_) g_object_unref(app_);
  }

  // ---- windows ----
  bool has_window(std::string_view label) override {
    bool found = false;
    // Capturing a local by reference works here because run_on_main returns only after the
    // function has run.
    run_on_main([&] { found = find(label) != nullptr; });
    return found;
  }
  Status show(std::string_view label) override {
    return with_window(label, [](Win& w) {
      // A loss of focus from before it was shown again is no longer news.
      if (w.focus_out_pending) g_source_remove(std::exchange(w.focus_out_pending, 0));
      gtk_widget_show_all(w.window);
    });
  }
  Status hide(std::string_view label) override {
    return with_window(label, [](Win& w) { gtk_widget_hide(w.window); });
  }
  Status focus(std::string_view label) override {
    // Presenting also shows a hidden window, so this does more than move the keyboard focus.
    return with_window(label, [](Win& w) { gtk_window_present(GTK_WINDOW(w.window)); });
  }
  Status unminimize(std::string_view label) override {
    return with_window(label, [](Win& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  Status center(std::string_view label) override {
    return with_window(label, [](Win& w) { gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER); });
  }
  Status set_size(std::string_view label, double width, double height) override {
    return with_window(label, [=](Win& w) {
      // The hints of a fixed window pin its minimum and maximum to the old size, so they must
      // change before the resize or GTK would hold the window at that size. Fractions are cut off:
      // 420.9 becomes 420.
      if (!w.def.resizable) fix_size(w, width, height);
      gtk_window_resize(GTK_WINDOW(w.window), static_cast<int>(width), static_cast<int>(height));
    });
  }
  std::expected<bool, std::string> is_visible(std::string_view label) override {
    bool visible = false;
    auto done = with_window(label, [&](Win& w) {
      // GTK still counts a minimised window as visible, so the iconified state is looked up
      // separately. Before the window is realised there is no GdkWindow, and the widget's own flag
      // decides alone.
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      visible = gtk_widget_get_visible(w.window) &&
                !(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
    });
    if (!done) return std::unexpected(done.error());
    return visible;
  }
  Status on_window_event(std::string_view label, WindowEventHandler handler) override {
    // Replaces an earlier handler; a window has one at a time.
    return with_window(label, [&](Win& w) { w.handler = std::move(handler); });
  }

  // ---- events ----
  Status emit(std::string_view event, std::string_view payload) override { return send_event({}, event, payload); }
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    return send_event(std::string(label), event, payload);
  }

  // ---- main thread ----
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run_on_main(std::function<void()> fn) override {
    // Called on the main thread, fn must run in place: waiting for the loop from inside the loop
    // would never end.
    if (on_main_thread()) {
      fn();
      return;
    }
    // Blocks the calling thread until the main thread has run fn. The caller must therefore not
    // hold a lock that fn, or other work ahead of it on the main thread, needs.
    std::promise<void> done;
    auto finished = done.get_future();
    invoke_on_main([&] {
      fn();
      done.set_value();
    });
    finished.wait();
  }
  // Does not wait when called from another thread, so fn must own what it uses and not refer to
  // the caller's locals.
  void post(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }

  // ---- status icon, menus and shortcut come with their modules ----
  Status tray_build(const Menu& menu, MenuHandler handler) override {
    // Status calls wait for their result, so the menu and handler can be captured by reference.
    return on_main_status([&] { return tray_.build(menu, std::move(handler), G_APPLICATION(app_)); });
  }
  Status tray_set_icon(const std::filesystem::path& png, std::string_view title) override {
    return on_main_status([&] { return tray_.set_icon(png, title); });
  }
  bool has_tray() override {
    bool exists = false;
    run_on_main([&] { exists = tray_.exists(); });
    return exists;
  }
  Status tray_set_menu(const Menu& menu) override {
    return on_main_status([&] { return tray_.set_menu(menu); });
  }
  // Through keybinder, which grabs the key on the X root window; presses only.
  Status register_shortcut(std::string_view accelerator, std::function<void()> on_press) override {
    Status result;
    run_on_main([&] {
      // Named rather than tested with the X11 header, whose macros clash with the shell's names.
      if (std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())) != "GdkX11Display") {
        result = std::unexpected(std::string("global shortcuts need an X11 session"));
        return;
      }
      // A static initialiser runs once, so keybinder is set up at the first registration and not
      // again for later ones.
      static const bool keybinder_ready = (keybinder_init(), true);
      (void)keybinder_ready;
      const std::string keys(accelerator);
      // Stored before binding because keybinder is given the address of the stored function and
      // calls through it at each press. If the binding fails, the entry is removed again.
      shortcuts_.push_back(std::move(on_press));
      auto* handler = &shortcuts_.back();
      if (!keybinder_bind(keys.c_str(), +[](const char*, void* p) { (*static_cast<std::function<void()>*>(p))(); },
                          handler)) {
        shortcuts_.pop_back();
        result = std::unexpected("the keys " + keys + " could not be bound; another program may hold them");
      }
    });
    return result;
  }

  // A GTK menu bar at the top of the main window; the standard items act on that window and its
  // page, and show the platform's usual shortcuts. Those of the window (quit, close, full screen)
  // act from the keyboard too; the editing ones stay the page's, which handles them itself.
  Status set_menu_bar(const MenuBar& bar, MenuHandler handler) override {
    Status result;
    run_on_main([&] {
      // The windows are created at the first activation, so a call before that finds no main
      // window and fails.
      Win* w = find("main");
      if (!w) {
        result = std::unexpected(std::string("no window main"));
        return;
      }
      menu_handler_ = std::move(handler);
      about_ = {bar.product_name, bar.version};
      // A later menu bar reuses the same group. The window takes its own reference when the group
      // is added, so the one from gtk_accel_group_new is given back and the group lives as long as
      // the window.
      if (!w->accels) {
        w->accels = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(w->window), w->accels);
        g_object_unref(w->accels);
      }
      GtkWidget* menus = gtk_menu_bar_new();
      for (const MenuBarMenu& m : bar.menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(m.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        for (const MenuBarItem& item : m.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(item, w->accels));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(menus), top);
      }
      // Destroying the old bar also destroys its items, which frees their MenuAction objects and
      // takes their shortcuts out of the shared group.
      if (w->menu_bar) gtk_widget_destroy(w->menu_bar);
      w->menu_bar = menus;
      gtk_box_pack_start(GTK_BOX(w->box), menus, FALSE, FALSE, 0);
      gtk_widget_show_all(menus);
    });
    return result;
  }

  // ---- folders ----
  std::expected<std::filesystem::path, std::string> data_dir() override {
    auto dir = core::data_dir();
    if (!dir) return std::unexpected(std::string("no data folder: neither XDG_DATA_HOME nor HOME is set"));
    return *dir;
  }
  std::optional<std::filesystem::path> resource_dir() override {
    // Looks beside the folder of the running program: /opt/demo/bin/app leads to
    // /opt/demo/share/tovelo. An unreadable link or a missing folder gives no value.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto dir = exe.parent_path().parent_path() / "share" / "tovelo";
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
  }

  // ---- AppShell ----
  Status build(const AppContext& context, Hooks hooks) override {
    context_ = context;
    hooks_ = std::move(hooks);
    // gtk_init_check reports a missing display to the caller, where gtk_init would end the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    // The identifier also names the application on the session bus: a second start with the same
    // one activates the running instance, which activated then sees as a reopen.
    app_ = gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activated();
                     }),
                     this);
    WebKitWebContext* web = webkit_web_context_get_default();
    // The callback receives this shell as a plain pointer, so the shell must outlive the web
    // context's use of the scheme.
    webkit_web_context_register_uri_scheme(
        web, std::string(scheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // Marked secure, the pages count as a secure context and are not treated as mixed content;
    // marked for CORS, the scheme can take cross-origin requests under the usual header rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    return {};
  }

  int run_loop() override {
    // GApplication gets a fixed program name and no arguments, so it does not try to parse the
    // real command line; app_parts reads that itself.
    char name[] = "tovelo-desktop";
    char* argv[] = {name, nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    // A failed setup has stored its own status, which takes precedence over the one from the loop.
    return exit_status_ ? *exit_status_ : status;
  }

  // ---- from the toolkit ----
  void activated() {
    // The first activation builds the app, and later ones only report a reopen. ready_ is set
    // before the windows and the setup hook, so an activation arriving during setup cannot build
    // them twice.
    if (ready_) {
      hooks_.on_run_event(RunEvent::reopen);
      return;
    }
    ready_ = true;
    g_application_hold(G_APPLICATION(app_));  // hidden windows keep the app running
    // Windows come before setup, so the hook can already find them by label, attach handlers and
    // set the menu bar.
    for (const WindowDef& def : context_.windows) create_window(def);
    // The loop is already running here, so the failure is kept in exit_status_ and handed out by
    // run_loop after the quit.
    if (auto done = hooks_.setup(); !done) {
      exit_status_ = setup_failed(done.error());
      g_application_quit(G_APPLICATION(app_));
    }
  }

  // Turns a WebKit request into a SchemeRequest, lets the scheme hook answer it, and hands the
  // whole body back as a memory stream. The hook runs on the main thread, so a slow one holds up
  // the windows.
  void serve(WebKitURISchemeRequest* request) {
    SchemeRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    r.uri = webkit_uri_scheme_request_get_uri(request);
    r.path = webkit_uri_scheme_request_get_path(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // Finds the window by comparing web views; r.window keeps its initial value when none matches.
    for (auto& [label, w] : windows_) {
      if (w->view == view) r.window = label;
    }
    SchemeResponse answer = hooks_.scheme(r);
    // Copies the body, since WebKit may read the stream after answer is gone.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : answer.headers) {
      soup_message_headers_replace(headers, k.c_str(), v.c_str());
      // WebKit keeps the content type apart from the headers, so it is set in both places. The
      // comparison is exact, so the hook must write the name in lower case.
      if (k == "content-type") webkit_uri_scheme_response_set_content_type(response, v.c_str());
    }
    // The response takes over the headers, which is why they are not released below as the stream
    // and bytes are.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Checks a page's message and starts its command. Text that is not a JSON object leaves parsed
  // empty, and the message is then refused like one with the wrong secret. A valid one, such as
  // {"s":...,"c":"capture_window","a":{}}, becomes a CommandCall named capture_window with this
  // window's label.
  void message(Win& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* uri = webkit_web_view_get_uri(w.view);
    std::optional<json::Value> parsed;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      if (auto v = json::read_value(text); v && v->is_object()) parsed = std::move(*v);
      g_free(text);
    }
    const bool own_page = uri && is_ui_address(uri);
    const bool has_secret = parsed && parsed->contains("s") && (*parsed)["s"].is_string() &&
                            (*parsed)["s"].get<std::string>() == w.secret;
    if (!own_page || !has_secret || !parsed->contains("c") || !(*parsed)["c"].is_string()) {
      // No answer: the sender is not this window's own page in its top frame.
      logger()->warn("refused a message to window {} that did not come from its own page", w.def.label);
      // Holding a reference keeps the reply alive without answering it. The 33rd refusal in a
      // window releases the first, so the queue stays at 32.
      w.refused.push_back(webkit_script_message_reply_ref(reply));
      if (w.refused.size() > kept_refusals) {
        webkit_script_message_reply_unref(w.refused.front());
        w.refused.pop_front();
      }
      return;
    }
    // The reply object takes its own references, so a command may keep it and answer after this
    // signal handler has returned.
    auto answer = std::make_unique<WebReply>(*this, reply, jsc_value_get_context(value));
    const std::string name = (*parsed)["c"].get<std::string>();
    // Window operations are handled here on the main thread and do not reach the commands hook.
    if (name.starts_with("plugin:")) {
      window_operation(w, name, *answer);
      return;
    }
    CommandCall call;
    call.name = name;
    call.window = w.def.label;
    if (parsed->contains("b") && (*parsed)["b"].is_string()) {
      // Base64 that cannot be decoded gives empty bytes, and the command still runs. When b is a
      // string, a is not looked at.
      auto bytes = tovelo_common::encoding::base64_decode((*parsed)["b"].get<std::string>());
      call.args = CommandCall::Bytes{bytes ? std::string(bytes->begin(), bytes->end()) : std::string()};
    } else if (parsed->contains("a")) {
      call.args = (*parsed)["a"];
    }
    call.reply = std::move(answer);
    // A false result means no command took the name. The reply is failed only if it is still in
    // the call, since a command that moved it out has become responsible for answering.
    if (!hooks_.commands(call) && call.reply) call.reply->fail(commands_not_found(name));
  }

  void window_operation(Win& w, const std::string& key, Reply& reply) {
    // A refusal here is answered with an error, unlike the silent one in message, because the
    // sender has already been recognised as the window's own page.
    if (!operation_allowed(context_, key)) {
      std::string text;
      json::write_string(text, key + " not allowed on window " + w.def.label);
      reply.fail(text);
      return;
    }
    if (key == "plugin:window|start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      int x = 0, y = 0;
      // The message carries no coordinates, so the pointer's present position on the screen is
      // read and used as the start of the drag. Button 1 is the primary one.
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      // Hands the move to the window manager, so the reply below says that the drag has begun, not
      // that it has ended.
      gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    } else if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
      gtk_window_unmaximize(GTK_WINDOW(w.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w.window));
    }
    reply.ok("null");
  }

  // Returns true when the decision has been made here, and false to leave it to WebKit's default
  // handling.
  bool decide(Win& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // A response decision is not a navigation decision, so it must leave before the cast below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    // New windows are refused whatever their address, so this comes before the address check.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      logger()->warn("refused a new window for {} from window {}", address, w.def.label);
      webkit_policy_decision_ignore(decision);
      return true;
    }
    if (!is_ui_address(address)) {
      logger()->warn("refused navigation to {} in window {}", address, w.def.label);
      webkit_policy_decision_ignore(decision);
      return true;
    }
    return false;
  }

  // X reports a keyboard grab, such as the global shortcut's while its keys are down, as a loss of
  // focus, and GTK cannot tell it from a real one. So a loss is passed on only when the window
  // still lacks the focus a moment later, after the shortcut's own press has been handled.
  void focus_lost(Win& w) {
    // One timer is enough: further losses within the 150 milliseconds join the one already
    // waiting. If the focus is back when it fires, the handler hears nothing of the loss.
    if (w.focus_out_pending) return;
    w.focus_out_pending = g_timeout_add(
        150,
        +[](gpointer p) -> gboolean {
          auto* win = static_cast<Win*>(p);
          // Cleared first because the source ends with this call; show would otherwise try to
          // remove a source that no longer exists.
          win->focus_out_pending = 0;
          if (gtk_window_is_active(GTK_WINDOW(win->window))) return G_SOURCE_REMOVE;
          bool stop = false;
          win->shell->window_event(*win, WindowEvent::Kind::focus_out, stop);
          return G_SOURCE_REMOVE;
        },
        &w);
  }

  // The handler runs before stop is read, so it must set close_prevented during the call. Of the
  // callers, only the close request uses the result.
  void window_event(Win& w, WindowEvent::Kind kind, bool& stop) {
    WindowEvent e{kind};
    if (w.handler) w.handler(e);
    stop = e.close_prevented;
  }

 private:
  // The data of one menu item's signal, owned by the signal connection and deleted when that goes
  // away.
  struct MenuAction {
    GtkShell* shell;
    MenuBarItem::Role role;
    std::string id;
  };

  GtkWidget* menu_item(const MenuBarItem& item, GtkAccelGroup* accels) {
    using Role = MenuBarItem::Role;
    if (item.role == Role::separator) return gtk_separator_menu_item_new();
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    if (item.role == Role::services) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtk_menu_new());  // this system offers none
      return widget;
    }
    // A key of 0 means no shortcut. Window shortcuts are registered with the accelerator group and
    // work from the keyboard; the others are merely drawn on the label, so Ctrl+C still reaches
    // the page as an ordinary key press.
    if (auto [key, mods] = usual_shortcut(item.role); key != 0) {
      if (window_shortcut(item.role)) {
        gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      } else {
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
      }
    }
    // The role and id are copied into the action, since the item belongs to the caller's menu
    // description and may be gone when the user clicks.
    g_signal_connect_data(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
                            auto* a = static_cast<MenuAction*>(p);
                            a->shell->menu_action(a->role, a->id);
                          }),
                          new MenuAction{this, item.role, item.id},
                          +[](gpointer p, GClosure*) { delete static_cast<MenuAction*>(p); }, GConnectFlags(0));
    return widget;
  }

  // Adding an editing role here would make the menu take that key before the page sees it.
  static bool window_shortcut(MenuBarItem::Role role) {
    using Role = MenuBarItem::Role;
    return role == Role::quit || role == Role::close_window || role == Role::full_screen;
  }

  // Gives the key and its modifiers: redo is Ctrl+Shift+Z, and F11 stands without a modifier.
  static std::pair<guint, GdkModifierType> usual_shortcut(MenuBarItem::Role role) {
    using Role = MenuBarItem::Role;
    const auto ctrl = GDK_CONTROL_MASK;
    switch (role) {
      case Role::quit: return {GDK_KEY_q, ctrl};
      case Role::close_window: return {GDK_KEY_w, ctrl};
      case Role::undo: return {GDK_KEY_z, ctrl};
      case Role::redo: return {GDK_KEY_z, GdkModifierType(ctrl | GDK_SHIFT_MASK)};
      case Role::cut: return {GDK_KEY_x, ctrl};
      case Role::copy: return {GDK_KEY_c, ctrl};
      case Role::paste: return {GDK_KEY_v, ctrl};
      case Role::select_all: return {GDK_KEY_a, ctrl};
      case Role::full_screen: return {GDK_KEY_F11, GdkModifierType(0)};
      default: return {0, GdkModifierType(0)};
    }
  }

  void menu_action(MenuBarItem::Role role, const std::string& id) {
    using Role = MenuBarItem::Role;
    // The roles act on the main window even when another one has the focus; without it, nothing
    // happens, not even for the app's own items.
    Win* w = find("main");
    if (!w) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    // Runs the command inside the page, so it applies to the page's current selection or field.
    const auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(w->view, command); };
    switch (role) {
      case Role::own:
        if (menu_handler_) menu_handler_(id);
        break;
      case Role::about:
        gtk_show_about_dialog(window, "program-name", about_.first.c_str(), "version", about_.second.c_str(), nullptr);
        break;
      case Role::hide:
        // Hides each window of the app, while show_all below brings back the main one alone.
        for (auto& [label, win] : windows_) gtk_widget_hide(win->window);
        break;
      case Role::show_all:
        gtk_widget_show_all(w->window);
        gtk_window_present(window);
        break;
      case Role::quit:
        // Ends the loop directly, without sending close requests to the windows, so their close
        // handlers have no say.
        g_application_quit(G_APPLICATION(app_));
        break;
      case Role::close_window:
        gtk_window_close(window);  // the close handler decides (the main window hides)
        break;
      case Role::undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
      case Role::redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
      case Role::cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
      case Role::copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
      case Role::paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
      case Role::select_all: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
      case Role::full_screen: {
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        // The state is read from the window itself, so the toggle stays right when the window
        // manager has changed it.
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
          gtk_window_unfullscreen(window);
        } else {
          gtk_window_fullscreen(window);
        }
        break;
      }
      case Role::minimize:
        gtk_window_iconify(window);
        break;
      case Role::zoom:
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        break;
      case Role::separator:
      case Role::services:
      case Role::hide_others:  // no other apps' windows to hide on this desktop
        break;
    }
  }

  // Setting the minimum and maximum to the same values leaves a single permitted size: 400 by 300
  // gives both limits as 400 by 300.
  static void fix_size(Win& w, double width, double height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = static_cast<int>(width);
    hints.min_height = hints.max_height = static_cast<int>(height);
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  // Returns a borrowed pointer, or null for an unknown label. Call it on the main thread, where
  // the map is changed.
  Win* find(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  template <class F>
  Status on_main_status(F&& f) {
    // Stays at success unless f returns an error; run_on_main has finished by the time it is
    // returned.
    Status result;
    run_on_main([&] { result = f(); });
    return result;
  }
  template <class F>
  Status with_window(std::string_view label, F&& f) {
    // Looks the window up on the main thread and runs f there in the same step. An unknown label
    // gives an error and f is not run.
    Status result;
    run_on_main([&] {
      Win* w = find(label);
      if (!w) {
        result = std::unexpected("no window " + std::string(label));
        return;
      }
      f(*w);
    });
    return result;
  }

  // An absent label means all windows. Success says that the script was handed over; an unknown
  // label or an error inside the page is not reported.
  Status send_event(std::optional<std::string> label, std::string_view event, std::string_view payload) {
    // The first half of the expression skips pages that have no bridge object. The event name is
    // quoted here, but the payload is pasted in as it is and so must be valid JSON: "watch" with
    // {"on":true} ends in _emit("watch",{"on":true}).
    std::string script = "window.__TOVELO_IPC__ && window.__TOVELO_IPC__._emit(";
    json::write_string(script, event);
    script += ",";
    script += payload;
    script += ");";
    // Posted, so events sent one after the other reach each page in that order.
    post([this, label = std::move(label), script = std::move(script)] {
      for (auto& [l, w] : windows_) {
        if (label && l != *label) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
    });
    return {};
  }

  // Builds one window around its web view and loads the page. The bridge and the signal handlers
  // are in place before the load, so the page's first script already finds its link to the host.
  void create_window(const WindowDef& def) {
    auto w = std::make_unique<Win>();
    w->shell = this;
    w->def = def;
    w->secret = new_secret();
    w->window = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, def.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(def.size.width), static_cast<int>(def.size.height));
    if (def.min_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(def.min_size->width);
      hints.min_height = static_cast<int>(def.min_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    // GTK sizes a window that is not resizable by its content (a web view asks for 200 points), so
    // such a window stays resizable for the toolkit and is held at its size by the hints.
    if (!def.resizable) fix_size(*w, def.size.width, def.size.height);
    gtk_window_set_decorated(window, def.decorations);
    gtk_window_set_keep_above(window, def.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_accept_focus(window, TRUE);

    w->content = webkit_user_content_manager_new();
    // With the top-frame setting below, this pattern keeps the script, and the secret in it, to
    // the app's own pages. Starting with the document puts it ahead of the page's own scripts.
    const char* allow[] = {"tovui://localhost/*", nullptr};
    const std::string bridge = bridge_script(w->secret);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "tovelo", nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::tovelo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                       auto* win = static_cast<Win*>(p);
                       win->shell->message(*win, value, reply);
                       return TRUE;
                     }),
                     w.get());

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(w->content));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_user_agent(settings, user_agent);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    // The setting is found by its identifier in WebKit's feature list; if the list lacks it,
    // nothing changes. With throttling off, timers keep their pace in pages whose window is
    // hidden.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (std::string_view(webkit_feature_get_identifier(f)) == "HiddenPageDOMTimerThrottling") {
        webkit_settings_set_feature_enabled(settings, f, FALSE);
      }
    }
    webkit_feature_list_unref(features);
    g_signal_connect(w->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                    gpointer p) -> gboolean {
                       auto* win = static_cast<Win*>(p);
                       return win->shell->decide(*win, d, t);
                     }),
                     w.get());
    // Returning null gives WebKit no view to open, so a request that gets as far as this signal
    // still makes no window.
    g_signal_connect(w->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer p) -> GtkWidget* {
                       logger()->warn("refused a new window from window {}", static_cast<Win*>(p)->def.label);
                       return nullptr;
                     }),
                     w.get());
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* win = static_cast<Win*>(p);
                       bool stop = false;
                       win->shell->window_event(*win, WindowEvent::Kind::close_requested, stop);
                       // A true result stops GTK's default action, which would destroy the window.
                       return stop;
                     }),
                     w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       auto* win = static_cast<Win*>(p);
                       bool stop = false;
                       win->shell->window_event(*win, WindowEvent::Kind::focus_in, stop);
                       return FALSE;
                     }),
                     w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                       static_cast<Win*>(p)->shell->focus_lost(*static_cast<Win*>(p));
                       return FALSE;
                     }),
                     w.get());
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end and set to expand, the view takes the remaining height, and a menu bar
    // packed from the start later still lands above it.
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    gtk_widget_show(w->box);
    // Realised but not shown: the page loads and runs while the window is hidden.
    gtk_widget_realize(w->window);
    gtk_widget_show(GTK_WIDGET(w->view));
    webkit_web_view_load_uri(w->view, def.url.c_str());
    // Moving the pointer leaves the Win at its address, so the handlers connected above stay
    // valid. The label is the key, so it must be unique among the definitions.
    windows_[def.label] = std::move(w);
  }

  Options options_;
  std::thread::id main_thread_;
  AppContext context_;
  Hooks hooks_;
  GtkApplication* app_ = nullptr;
  StatusIcon tray_;
  // Becomes true at the first activation and stays so.
  bool ready_ = false;
  // Has a value only after setup has failed.
  std::optional<int> exit_status_;
  std::map<std::string, std::unique_ptr<Win>, std::less<>> windows_;
  MenuHandler menu_handler_;
  std::pair<std::string, std::string> about_;  // product name, version
  // Handlers of the bound shortcuts; a list, so each keeps its address.
  std::list<std::function<void()>> shortcuts_;
};

// Takes a reference on both objects, because WebKit's own may end with the signal while the
// command is still working.
WebReply::WebReply(GtkShell& shell, WebKitScriptMessageReply* reply, JSCContext* context)
    : shell_(shell),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

// A reply dropped without an answer still gives back its references. They are released on the main
// thread, since the last owner may be a worker. After finish, the posted function owns them and
// nothing is left here.
WebReply::~WebReply() {
  auto* reply = reply_;
  auto* context = context_;
  if (!reply) return;
  shell_.post([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void WebReply::finish(bool ok, std::string value) {
  // Taking the pointer out makes the first answer the one that counts; a later ok or fail returns
  // without effect.
  auto* reply = std::exchange(reply_, nullptr);
  auto* context = context_;
  if (!reply) return;
  // The value is pasted in unquoted, so callers must pass JSON. ok("null") sends
  // {"ok":true,"v":null}, and the page's promise resolves to null.
  std::string text = ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"e\":";
  text += value;
  text += "}";
  // Captures the two pointers and the text but not this object, which may be destroyed before a
  // queued function runs.
  shell_.post([reply, context, text = std::move(text)] {
    JSCValue* v = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

}  // namespace

std::unique_ptr<AppShell> make_shell(Options options) { return std::make_unique<GtkShell>(options); }

}  // namespace shell::gtk

namespace shell {

RunParts app_parts(int argc, char** argv) {
  // Linux has no launch event: the argument alone marks a start at login.
  std::vector<std::string> args;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const bool login = core::open_at_login::launched_at_login(args, {});
  RunParts p;
  p.make_shell = [] { return gtk::make_shell(); };
  p.install_tls_provider = [] { core::tls::install_provider(); };
  // login is captured by value because this function may run after app_parts has returned.
  p.setup_parts = [login] { return default_parts(login); };
  return p;
}

}  // namespace shell
