/*
 * Stands in for the desktop shell in tests: window, tray, menu, shortcut and event calls change
 * records in memory. build() stores the context and hooks, run_loop() plays the start-up through
 * them, and invoke() hands commands to the same hooks, so build() has to come first. One mutex
 * guards the recorded state. Window, menu bar and shortcut handlers are copied out under it and
 * called after it is released, so they may call back into the shell. The public settings have no
 * lock of their own, so set them before other threads use the shell.
 */
#pragma once
// A window shell without windows: it keeps each window's state by label, records every
// operation and event, answers commands through futures, and runs the start-up's hooks the way
// the real shell does (windows made hidden when ready, then the setup hook, then run events).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/startup.hpp"

namespace tovelo_testing {

class FakeShell final : public shell::AppShell {
 public:
  struct Window {
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    double width = 0;
    double height = 0;
    shell::WindowEventHandler handler;
  };
  struct Event {
    std::string window;  // empty: every window
    std::string name;
    std::string payload;
  };
  struct Answer {
    bool ok = false;
    std::string json;
    std::thread::id thread;  // where the answer was given
  };

  // The constructing thread counts as the main thread for on_main_thread(), so create the fake on
  // the thread that plays that part.
  FakeShell() : main_thread_(std::this_thread::get_id()) {}

  // ---- what tests set ----
  std::filesystem::path data;
  std::optional<std::filesystem::path> resources;
  // While set, emit() and emit_to() return an error and record no event.
  bool fail_emit = false;
  // The text becomes the error of register_shortcut(); the attempt still appears in ops().
  std::optional<std::string> fail_shortcut;
  std::optional<std::string> fail_menu_bar;
  // When set, build() returns this error before it stores the context and hooks, and records
  // nothing.
  std::optional<std::string> fail_build;
  // Skipped entirely when the setup hook fails.
  std::vector<shell::RunEvent> run_events;  // delivered after the setup hook
  // Runs on both ways out of run_loop(), after a failed setup too.
  std::function<void(FakeShell&)> at_loop_end;  // sees the shell before start-up lets it go

  // Fails every change of the status icon after it was built.
  std::optional<std::string> fail_tray;

  // ---- what tests read ----
  struct Tray {
    bool built = false;
    shell::Menu menu;
    shell::MenuHandler handler;
    std::filesystem::path icon;
    std::string title;
  };
  // Returns a copy, so a test can call the handler in it without holding the lock.
  Tray tray() const {
    std::lock_guard lock(mu_);
    return tray_;
  }
  std::vector<std::string> ops() const {
    std::lock_guard lock(mu_);
    return ops_;
  }
  // The menu bar last set, and its handler.
  std::optional<shell::MenuBar> menu_bar() const {
    std::lock_guard lock(mu_);
    return menu_bar_;
  }
  void choose_menu_item(std::string_view id) {
    shell::MenuHandler h;
    {
      std::lock_guard lock(mu_);
      h = menu_bar_handler_;
    }
    // Called with the lock released: std::mutex is not recursive, so a handler that calls show()
    // would otherwise lock it twice on one thread. With no handler set, nothing happens.
    if (h) h(id);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  Window window(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    // An unknown label gives a default Window, which looks like a hidden one of size 0;
    // has_window() tells the two apart.
    return it == windows_.end() ? Window{} : it->second;
  }
  void clear_ops() {
    std::lock_guard lock(mu_);
    ops_.clear();
    events_.clear();
  }
  // Adds a window as the loop does when it is ready.
  void add_window(const std::string& label) {
    std::lock_guard lock(mu_);
    // Adding a label again resets its state and drops its handler.
    windows_[label] = Window{};
  }
  // The user presses the close button; true when the window closed.
  bool request_close(const std::string& label) {
    shell::WindowEventHandler h;
    {
      std::lock_guard lock(mu_);
      h = windows_[label].handler;
    }
    shell::WindowEvent e{shell::WindowEvent::Kind::close_requested};
    if (h) h(e);
    // The handler prevents the close by setting this flag on the event, so it is read only after
    // the handler has run; a prevented close leaves the window in the map.
    if (e.close_prevented) return false;
    std::lock_guard lock(mu_);
    windows_.erase(label);
    return true;
  }
  // The window's handler hears an event (focus changes and the like) as from the toolkit.
  void window_event(const std::string& label, shell::WindowEvent::Kind kind) {
    shell::WindowEventHandler h;
    {
      std::lock_guard lock(mu_);
      h = windows_[label].handler;
    }
    shell::WindowEvent e{kind};
    if (h) h(e);
  }
  // The user presses a registered global shortcut; false when none is registered under it.
  bool press(const std::string& accelerator) {
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      auto it = shortcuts_.find(accelerator);
      if (it == shortcuts_.end()) return false;
      f = it->second;
    }
    f();
    return true;
  }
  // Calls a command as a page would; the future gets its answer (or "Command … not found").
  std::future<Answer> invoke(std::string name, shell::CommandCall::Bytes bytes) {
    return call(std::move(name), bytes);
  }
  std::future<Answer> invoke(std::string name, tovelo_common::json::Value args = tovelo_common::json::Value::object()) {
    return call(std::move(name), std::move(args));
  }
  static Answer wait(std::future<Answer>& f) {
    // The time limit turns a command that never answers into a failed Answer instead of a hung
    // test. The inner quotes make the text a valid JSON string, and the empty thread id matches no
    // running thread.
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {false, "\"no answer\"", {}};
    // get() empties the future, so wait for each answer once.
    return f.get();
  }
  const shell::Hooks& hooks() const { return hooks_; }
  const shell::AppContext& context() const { return context_; }

  // ---- Shell ----
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return windows_.contains(std::string(label));
  }
  shell::Status show(std::string_view l) override {
    return op("show", l, [](Window& w) { w.visible = true; });
  }
  shell::Status hide(std::string_view l) override {
    return op("hide", l, [](Window& w) {
      w.visible = false;
      w.focused = false;
    });
  }
  shell::Status focus(std::string_view l) override {
    return op("focus", l, [](Window& w) { w.focused = true; });
  }
  shell::Status unminimize(std::string_view l) override {
    return op("unminimize", l, [](Window& w) { w.minimized = false; });
  }
  shell::Status center(std::string_view l) override {
    // There is no position to keep, so the call shows only in ops().
    return op("center", l, [](Window&) {});
  }
  shell::Status set_size(std::string_view l, double width, double height) override {
    // The numbers are not part of the recorded operation: set_size("main", 800, 600) records
    // "set_size main", and the size is read through window().
    return op("set_size", l, [=](Window& w) {
      w.width = width;
      w.height = height;
    });
  }
  std::expected<bool, std::string> is_visible(std::string_view l) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(l));
    if (it == windows_.end()) return std::unexpected(std::string("no window ") + std::string(l));
    // A minimized window counts as not visible even when it was shown. As a plain query, this is
    // not recorded in ops().
    return it->second.visible && !it->second.minimized;
  }
  shell::Status on_window_event(std::string_view l, shell::WindowEventHandler h) override {
    // Capturing by reference is fine because op() runs the lambda before it returns.
    return op("on_window_event", l, [&](Window& w) { w.handler = std::move(h); });
  }
  shell::Status emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    if (fail_emit) return std::unexpected(std::string("the window is gone"));
    // Events go to their own list, so their order relative to the entries in ops() is not kept.
    events_.push_back({"", std::string(event), std::string(payload)});
    return {};
  }
  shell::Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mu_);
    if (fail_emit) return std::unexpected(std::string("the window is gone"));
    events_.push_back({std::string(label), std::string(event), std::string(payload)});
    return {};
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // Runs fn at once on the calling thread, as post() does, so its effects are there on return. A
  // caller must not hold a non-recursive lock that fn takes.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void post(std::function<void()> fn) override { fn(); }
  shell::Status tray_build(const shell::Menu& menu, shell::MenuHandler handler) override {
    {
      // The inner block releases the lock before record(), which takes the same mutex.
      std::lock_guard lock(mu_);
      tray_.built = true;
      tray_.menu = menu;
      tray_.handler = std::move(handler);
    }
    return record("tray_build");
  }
  shell::Status tray_set_icon(const std::filesystem::path& png, std::string_view title) override {
    {
      std::lock_guard lock(mu_);
      // A failing change leaves the tray as it was and records no operation.
      if (fail_tray) return std::unexpected(*fail_tray);
      tray_.icon = png;
      tray_.title = std::string(title);
    }
    return record("tray_set_icon");
  }
  bool has_tray() override {
    std::lock_guard lock(mu_);
    return tray_.built;
  }
  shell::Status tray_set_menu(const shell::Menu& menu) override {
    {
      std::lock_guard lock(mu_);
      if (fail_tray) return std::unexpected(*fail_tray);
      // Replaces the menu only; the handler given to tray_build() stays in use.
      tray_.menu = menu;
    }
    return record("tray_set_menu");
  }
  shell::Status register_shortcut(std::string_view a, std::function<void()> on_press) override {
    (void)record("register_shortcut " + std::string(a));
    // Taken only now because record() locks the mutex itself. Recording first also keeps failed
    // attempts visible in ops().
    std::lock_guard lock(mu_);
    if (fail_shortcut) return std::unexpected(*fail_shortcut);
    shortcuts_[std::string(a)] = std::move(on_press);
    return {};
  }
  shell::Status set_menu_bar(const shell::MenuBar& bar, shell::MenuHandler handler) override {
    (void)record("set_menu_bar");
    std::lock_guard lock(mu_);
    // On failure the previous bar and its handler stay in place.
    if (fail_menu_bar) return std::unexpected(*fail_menu_bar);
    menu_bar_ = bar;
    menu_bar_handler_ = std::move(handler);
    return {};
  }
  std::expected<std::filesystem::path, std::string> data_dir() override {
    // The path starts out empty, so a test that needs a data folder must set it first.
    if (data.empty()) return std::unexpected(std::string("no data folder: HOME is not set"));
    return data;
  }
  std::optional<std::filesystem::path> resource_dir() override { return resources; }

  // ---- AppShell ----
  shell::Status build(const shell::AppContext& app, shell::Hooks hooks) override {
    if (fail_build) return std::unexpected(*fail_build);
    context_ = app;
    hooks_ = std::move(hooks);
    return record("build");
  }
  int run_loop() override {
    // Windows exist before the setup hook runs, so the hook can show or size them by label; an
    // operation on an unknown label fails.
    for (const auto& w : context_.windows) add_window(w.label);
    (void)record("ready");
    if (auto done = hooks_.setup(); !done) {
      if (at_loop_end) at_loop_end(*this);
      // A failed setup ends the loop with the exit code from setup_failed().
      return shell::setup_failed(done.error());
    }
    for (shell::RunEvent e : run_events) hooks_.on_run_event(e);
    if (at_loop_end) at_loop_end(*this);
    return 0;
  }

 private:
  // Completes the future of one command and notes the answering thread, so a test can check where
  // the work ran. Answer once: a second set_value throws std::future_error. If the reply is
  // destroyed unanswered, the future's get() throws a broken promise error.
  class FakeReply final : public shell::Reply {
   public:
    explicit FakeReply(std::shared_ptr<std::promise<Answer>> p) : p_(std::move(p)) {}
    void ok(std::string json) override { p_->set_value({true, std::move(json), std::this_thread::get_id()}); }
    void fail(std::string json) override { p_->set_value({false, std::move(json), std::this_thread::get_id()}); }

   private:
    std::shared_ptr<std::promise<Answer>> p_;
  };

  // Shared by both invoke() overloads; A is either raw bytes or a JSON value. Each call is made as
  // if from the window "main".
  template <class A>
  std::future<Answer> call(std::string name, A args) {
    auto p = std::make_shared<std::promise<Answer>>();
    auto f = p->get_future();
    shell::CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.window = "main";
    c.reply = std::make_unique<FakeReply>(p);
    // False means that no command took the name. The reply must then still be in c, because the
    // failure is sent through it.
    if (!hooks_.commands(c)) {
      c.reply->fail(shell::commands_not_found(name));
    }
    return f;
  }
  // Locks the mutex itself, so callers must not hold it. It always reports success, which lets a
  // method end by returning it.
  shell::Status record(std::string what) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(what));
    return {};
  }
  // Records first and looks up second: show("x") without such a window leaves "show x" in ops()
  // and returns "no window x". The lock is held while f runs, so f may change the Window but must
  // not call the shell's locking methods.
  template <class F>
  shell::Status op(std::string_view what, std::string_view label, F&& f) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::string(what) + " " + std::string(label));
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::unexpected("no window " + std::string(label));
    f(it->second);
    return {};
  }

  std::thread::id main_thread_;
  mutable std::mutex mu_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> ops_;
  std::vector<Event> events_;
  Tray tray_;
  std::map<std::string, std::function<void()>> shortcuts_;
  std::optional<shell::MenuBar> menu_bar_;
  shell::MenuHandler menu_bar_handler_;
  // Not guarded by the mutex: build() writes the hooks and context, and later calls read them, so
  // finish build() before other threads invoke commands.
  shell::Hooks hooks_;
  shell::AppContext context_;
};

}  // namespace tovelo_testing
