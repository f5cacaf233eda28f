// The setup hook's order and its start-at-login choice, and start-up with its fatal paths.

#include <gtest/gtest.h>

#include "app/core/settings/settings.hpp"
#include <fstream>

#include "app/shell/app_config.hpp"
#include "app/shell/icon_tone.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/setup.hpp"
#include "app/shell/startup.hpp"
#include "app/tests/shell_support.hpp"
#include "common/log/log.hpp"
#include "testing/fake_shell.hpp"
#include "testing/support.hpp"

namespace {

namespace fs = std::filesystem;
using tovelo_testing::FakeShell;

// Setup parts that record each step; the core is real (on a temporary folder).
struct Recorder {
  // One entry per step in call order, with the step's argument appended where that matters.
  std::vector<std::string> steps;
  // Read when the step runs, not when `parts` is called, so a test may change it at any time
  // before `setup`. The same holds for `tray` and `quick`.
  bool at_login = false;
  // An empty status means success. A test assigns `std::unexpected` with a text to make just this
  // step fail.
  shell::Status tray = {};
  shell::Status quick = {};
  // Shared with the state container after setup, so a test can check both its identity and the
  // calls it received.
  std::shared_ptr<shell_test::RecordingClient> client = std::make_shared<shell_test::RecordingClient>();
  shell::ClientConfig config;
  std::optional<fs::path> resources_seen;

  // Starts from the default parts and replaces them with recording ones. Opening the core and
  // taking the show-once flag still run the real code behind the record, the others only note the
  // call or return a fixed value. The functions point back to this recorder, so it must stay in
  // place and outlive them.
  shell::SetupParts parts() {
    shell::SetupParts p = shell::default_parts(false);
    auto step = [this](std::string s) { steps.push_back(std::move(s)); };
    p.launched_at_login = [=, this] {
      step("launched_at_login");
      return at_login;
    };
    // The default is copied out before the member is overwritten, so the replacement can record
    // the step and then call the real one.
    auto open = p.open_core;
    p.open_core = [=](const fs::path& f) {
      // Only the file name is recorded, because the folder above it is temporary and differs from
      // run to run.
      step("open_core " + f.filename().string());
      return open(f);
    };
    auto take = p.take_show_next_start;
    p.take_show_next_start = [=](core::Core& c) {
      step("take_show_next_start");
      return take(c);
    };
    p.open_at_login_at_start = [=](core::Core&) { step("open_at_login"); };
    p.register_functions = [=](core::Core&) { step("register_functions"); };
    p.keep_sweeping = [=](const fs::path& h) { step("sweep " + h.filename().string()); };
    p.detect_facts = [=](core::Core&) { step("detect_facts"); };
    p.load_catalog = [=, this](core::Core&, const std::optional<fs::path>& r, const fs::path& u) {
      resources_seen = r;
      step("load_catalog " + u.filename().string());
    };
    // A fixed "de" makes the next step traceable: "remember de" shows that the value found here
    // was the one handed on.
    p.current_language = [=](core::Core&) {
      step("current_language");
      return std::string("de");
    };
    p.remember_language = [=](std::string_view code) { step("remember " + std::string(code)); };
    p.make_client = [=, this](std::shared_ptr<core::Core>, std::shared_ptr<shell::EventSink>,
                              const shell::ClientConfig& c) {
      // Keeps a copy of the configuration, so the test can check addresses and timeouts after
      // setup has returned.
      config = c;
      step("make_client");
      return std::static_pointer_cast<shell::ServiceClient>(client);
    };
    p.tray_build = [=, this](shell::Shell&) {
      step("tray_build");
      return tray;
    };
    p.menu_set = [=](shell::Shell&) { step("menu_set"); };
    // The 0 returned here has to come back as "tray_set_tone 0", which ties the two steps
    // together.
    p.last_scan_tone = [=](core::Core&) -> std::uint8_t {
      step("last_scan_tone");
      return 0;
    };
    p.tray_set_tone = [=](shell::Shell&, std::uint8_t t) { step("tray_set_tone " + std::to_string(t)); };
    p.quick_register = [=, this](shell::Shell&) {
      step("quick_register");
      return quick;
    };
    p.quick_watch_focus = [=](shell::Shell&) { step("quick_watch_focus"); };
    p.spawn_ui_watchdog = [=](shell::Shell&) { step("ui_watchdog"); };
    p.spawn_ui_background = [=](shell::Shell&, const std::string& url) { step("ui_background " + url); };
    // The `auto` parameter lets the function accept the second argument without naming its type,
    // as it is not used.
    p.start_watch_loop = [=](shell::Shell&, auto) { step("watch_loop"); };
    return p;
  }
};

// Each test gets an empty folder and a shell with both windows. The `data` folder is not created
// here: opening the core has to cope with its absence.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.data = dir_.path() / "data";
    app_.add_window("main");
    app_.add_window("quick");
  }
  // Declared first so that it is destroyed last, after the shell whose state holds the core and
  // its open database in this folder.
  tovelo_testing::TempDir dir_;
  FakeShell app_;
  Recorder rec_;
};

TEST_F(SetupTest, RunsEveryStepInOrderAndFillsTheStateContainer) {
  ASSERT_TRUE(shell::setup(app_, rec_.parts()));
  // The order carries dependencies: the core is opened before the steps that use it, and the
  // language is remembered before the status icon and the menu are built. `take_show_next_start`
  // is absent because this is not a start at login.
  const std::vector<std::string> expected = {
      "launched_at_login", "open_core tovelo.sqlite", "open_at_login", "register_functions", "sweep holding",
      "detect_facts", "load_catalog catalog-updates", "current_language", "remember de", "make_client",
      "tray_build", "menu_set", "last_scan_tone", "tray_set_tone 0", "quick_register", "quick_watch_focus",
      "ui_watchdog", "ui_background https://api.tovelo.app", "watch_loop"};
  // The service base is the built-in one; only its being passed on matters here.
  ASSERT_EQ(rec_.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].starts_with("ui_background")) {
      EXPECT_TRUE(rec_.steps[i].starts_with("ui_background ")) << rec_.steps[i];
    } else {
      EXPECT_EQ(rec_.steps[i], expected[i]);
    }
  }
  // The file exists because the recorded `open_core` calls the real one.
  EXPECT_TRUE(fs::exists(app_.data / "tovelo.sqlite"));
  EXPECT_TRUE(app_.window("main").visible);
  EXPECT_TRUE(app_.window("main").focused);
  EXPECT_FALSE(app_.window("quick").visible);
  EXPECT_TRUE(app_.state().core());
  EXPECT_EQ(app_.state().client(), rec_.client);
  // By the end of setup the client has been asked to connect, and nothing else.
  EXPECT_EQ(rec_.client->names(), std::vector<std::string>{"connect"});
  EXPECT_EQ(rec_.config.app_version, "0.4.4");
  EXPECT_EQ(rec_.config.data_dir, app_.data);
  // The socket address is derived from the core's own service base, so the two cannot point at
  // different servers.
  EXPECT_EQ(rec_.config.ws_url, core::connection::ws_url_for(app_.state().core()->service_base()));
  EXPECT_EQ(rec_.config.answer_timeout, std::chrono::seconds(10));
  EXPECT_EQ(rec_.config.first_retry_delay, std::chrono::seconds(1));
  EXPECT_EQ(rec_.config.retry_cap, std::chrono::seconds(30));
  EXPECT_EQ(rec_.config.idle_timeout, std::chrono::seconds(90));
  // Commands that change the icon's tone later reach the status icon's own setter.
  auto tone = app_.state().get<shell::IconTone>();
  // The setter is looked up in the state by its type. Both the entry and the function inside it
  // must be there before it can be called.
  ASSERT_TRUE(tone && tone->set);
  tone->set(app_, 3);
  EXPECT_EQ(rec_.steps.back(), "tray_set_tone 3");
  // The close button now hides the main window.
  EXPECT_FALSE(app_.request_close("main"));
  EXPECT_FALSE(app_.window("main").visible);
}

TEST_F(SetupTest, StartAtLoginStaysHiddenUnlessAskedToShowOnce) {
  rec_.at_login = true;
  ASSERT_TRUE(shell::setup(app_, rec_.parts()));
  EXPECT_FALSE(app_.window("main").visible);
  // Being asked is not enough to show the window: the database is new, so no request to show it is
  // stored and it stays hidden.
  EXPECT_NE(std::ranges::find(rec_.steps, "take_show_next_start"), rec_.steps.end());
  // A reopen (the Dock icon) shows it.
  shell::tray::show_main(app_);
  EXPECT_TRUE(app_.window("main").visible);
}

TEST_F(SetupTest, ShowNextStartShowsTheWindowAndIsCleared) {
  {
    // The inner scope closes this core before `setup` opens the same database file, which then
    // finds the stored flag.
    auto c = core::Core::open(app_.data / "tovelo.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(core::settings::set_flag((*c)->db(), "open_at_login.show_next_start", true));
  }
  rec_.at_login = true;
  ASSERT_TRUE(shell::setup(app_, rec_.parts()));
  EXPECT_TRUE(app_.window("main").visible);
  auto flag = core::settings::get_flag(app_.state().core()->db(), "open_at_login.show_next_start");
  ASSERT_TRUE(flag);
  // Three layers are told apart here: the read succeeded, a value is present, and it is false. The
  // flag is written back as false rather than removed.
  EXPECT_EQ(*flag, std::optional<bool>(false));
}

TEST_F(SetupTest, AnOrdinaryStartNeverTouchesShowNextStart) {
  {
    auto c = core::Core::open(app_.data / "tovelo.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(core::settings::set_flag((*c)->db(), "open_at_login.show_next_start", true));
  }
  ASSERT_TRUE(shell::setup(app_, rec_.parts()));
  // An ordinary start shows the window anyway, so the request must stay stored for the next start
  // at login.
  EXPECT_EQ(std::ranges::find(rec_.steps, "take_show_next_start"), rec_.steps.end());
  auto flag = core::settings::get_flag(app_.state().core()->db(), "open_at_login.show_next_start");
  EXPECT_EQ(*flag, std::optional<bool>(true));
}

TEST_F(SetupTest, FailuresThatStopStartUpAndOnesThatDoNot) {
  {  // no data folder
    FakeShell bare;
    auto r = shell::setup(bare, rec_.parts());
    // The error text may only be read once the result is known to be a failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no data folder: HOME is not set");
  }
  {  // a database that cannot be opened: its folder is a file
    FakeShell blocked;
    blocked.add_window("main");
    // A regular file stands where the data folder should be, so no database can be created beneath
    // it.
    std::ofstream(dir_.path() / "file") << "x";
    blocked.data = dir_.path() / "file";
    auto r = shell::setup(blocked, rec_.parts());
    ASSERT_FALSE(r);
    EXPECT_FALSE(blocked.window("main").visible);
    EXPECT_FALSE(blocked.state().core());
  }
  {  // the status icon cannot be built
    // By now the core has opened without trouble, yet the window is still hidden: it must not be
    // shown before the status icon has been built.
    rec_.tray = std::unexpected(std::string("no status area"));
    auto r = shell::setup(app_, rec_.parts());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no status area");
    EXPECT_FALSE(app_.window("main").visible);
  }
  {  // the shortcut is taken: one warning, everything else starts
    FakeShell ok;
    ok.data = dir_.path() / "data2";
    ok.add_window("main");
    // A new recorder is needed because `rec_` still carries the failing status icon from the block
    // above.
    Recorder rec;
    rec.quick = std::unexpected(std::string("already grabbed"));
    tovelo_common::log::Capture capture;
    ASSERT_TRUE(shell::setup(ok, rec.parts()));
    EXPECT_TRUE(capture.contains(spdlog::level::warn, "tovelo_desktop_lib", "⌥ Space is not available: already grabbed"));
    // The last step was reached, so the refused shortcut did not cut the sequence short.
    EXPECT_EQ(rec.steps.back(), "watch_loop");
  }
}

TEST_F(SetupTest, TheCatalogLineAndTheResourceFolder) {
  app_.resources = dir_.path() / "res";
  tovelo_common::log::Capture capture;
  ASSERT_TRUE(shell::setup(app_, rec_.parts()));
  EXPECT_EQ(rec_.resources_seen, app_.resources);
  // The recording `load_catalog` loads nothing, so the core still reports its initial state in the
  // log line.
  EXPECT_TRUE(capture.contains(spdlog::level::info, "tovelo_desktop_lib", "catalog: NotLoaded"));
}

TEST(SetupParts, CatalogStateRendering) {
  namespace cl = tovelo_common::catalog_loader;
  EXPECT_EQ(shell::describe_catalog_state({cl::CatalogState::NotLoaded{}}), "NotLoaded");
  // Text fields are quoted and the number is not. The rejected case adds quotes inside the text,
  // which must come out with backslashes.
  EXPECT_EQ(shell::describe_catalog_state({cl::CatalogState::Loaded{"2026.1", 10, "dev", "builtin"}}),
            R"(Loaded { version: "2026.1", functions: 10, signed_by: "dev", source: "builtin" })");
  EXPECT_EQ(shell::describe_catalog_state({cl::CatalogState::Rejected{"bad \"sig\""}}),
            R"(Rejected { reason: "bad \"sig\"" })");
}

TEST(AppConfig, IdentityWindowsAndPolicy) {
  // Reads the app's real configuration rather than a made-up one, so a change to a title, size or
  // policy there has to be repeated here.
  auto app = run::inner();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->identity.product_name, "Tovelo");
  EXPECT_EQ(app->identity.version, "0.4.4");
  EXPECT_EQ(app->identity.identifier, "app.tovelo.desktop");
  EXPECT_EQ(app->package.package_name, "tovelo-desktop");
  EXPECT_EQ(app->package.description.size(), 59u);
  ASSERT_EQ(app->windows.size(), 2u);
  const auto& m = app->windows[0];
  const auto& q = app->windows[1];
  EXPECT_EQ(m.label, "main");
  EXPECT_EQ(m.url, "tovui://localhost/index.html");
  EXPECT_EQ(m.title, "Tovelo");
  EXPECT_EQ(m.size, (shell::Size{760, 560}));
  EXPECT_EQ(m.min_size, (shell::Size{560, 420}));
  // The main window is created hidden, which leaves it to setup to decide whether it is shown, for
  // example not at login.
  EXPECT_TRUE(m.resizable && m.decorations && m.focus && !m.visible && !m.native_drag_drop);
  EXPECT_EQ(q.label, "quick");
  EXPECT_EQ(q.url, "tovui://localhost/index.html#quick");
  EXPECT_EQ(q.title, "Tovelo quick bar");
  // Must match the size that the quick bar falls back to when it is hidden, 620 by 92, or its
  // first showing would differ from later ones.
  EXPECT_EQ(q.size, (shell::Size{620, 92}));
  EXPECT_FALSE(q.min_size);
  EXPECT_TRUE(!q.resizable && !q.decorations && q.always_on_top && q.skip_taskbar && !q.visible && !q.focus &&
              q.native_drag_drop);
  EXPECT_EQ(app->csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' "
            "ipc: http://ipc.localhost");
  // A page may drag its window and toggle its maximized state, but not show, hide, resize or close
  // a window itself. Hiding and resizing the quick bar go through `quick_hide` and `quick_resize`,
  // which keep their own limits.
  for (auto [op, allowed] : {std::pair{"plugin:window|start_dragging", true},
                             {"plugin:window|internal_toggle_maximize", true}, {"plugin:window|show", false},
                             {"plugin:window|set_size", false}, {"plugin:window|close", false},
                             {"plugin:window|hide", false}, {"plugin:webview|create_webview_window", false}}) {
    EXPECT_EQ(shell::operation_allowed(*app, op), allowed) << op;
  }
  // Exactly three numbers are accepted, with no suffix, no empty part and no leading zero.
  // "10.0.1" passes, as a lone 0 is not a leading zero.
  for (auto [v, ok] : {std::pair{"0.4.4", true}, {"10.0.1", true}, {"0.4", false}, {"0.4.4-beta", false},
                       {"01.2.3", false}, {"1..2", false}}) {
    EXPECT_EQ(shell::is_plain_semver(v), ok) << v;
  }
}

TEST(Logger, FilterAndColourFromTheEnvironment) {
  using C = shell::LoggerSettings::Colour;
  // A null pointer stands for an unset variable. A filter that is set replaces the default
  // completely and is not merged with it.
  EXPECT_EQ(shell::logger_settings(nullptr, nullptr).filter, "warn,tovelo_desktop_lib=info,tovelo_common=info");
  EXPECT_EQ(shell::logger_settings("debug", nullptr).filter, "debug");
  // The comparison is case-sensitive, so "Always" falls back to automatic just like an unknown
  // word or an empty value.
  for (auto [style, colour] : {std::pair<const char*, C>{nullptr, C::automatic}, {"", C::automatic},
                               {"always", C::always}, {"never", C::never}, {"Always", C::automatic},
                               {"auto", C::automatic}}) {
    // A null `const char*` must not be streamed, hence the replacement word in the failure text.
    EXPECT_EQ(shell::logger_settings(nullptr, style).colour, colour) << (style ? style : "unset");
  }
}

// Start-up on the fake shell: each fatal path ends with 101 and its line on standard error.
class RunTest : public ::testing::Test {
 protected:
  // `seen` is called with the shell at the end of its loop (the shell is gone after `run`).
  shell::RunParts parts(std::function<void(FakeShell&)> seen = {}, std::optional<std::string> fail_build = {}) {
    shell::RunParts p;
    // `seen` and `fail_build` are copied into the function, while `run_events` is read through
    // `this` when the shell is made, so a test must fill it before `run`.
    p.make_shell = [this, seen, fail_build] {
      auto s = std::make_unique<FakeShell>();
      s->fail_build = fail_build;
      s->data = dir_.path() / "data";
      s->run_events = run_events;
      s->at_loop_end = seen;
      return std::unique_ptr<shell::AppShell>(std::move(s));
    };
    // Installing the provider affects the whole process, so these runs replace it with a function
    // that does nothing.
    p.install_tls_provider = [] {};
    p.setup_parts = [this] { return rec_.parts(); };
    return p;
  }
  // Captures standard error for the length of one run and leaves it in `err_`. Each run overwrites
  // the text of the one before.
  int run_capturing(const shell::RunParts& p) {
    ::testing::internal::CaptureStderr();
    int status = shell::run(p);
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }
  tovelo_testing::TempDir dir_;
  Recorder rec_;
  std::vector<shell::RunEvent> run_events;
  std::string err_;
};

TEST_F(RunTest, ASuccessfulStartRunsTheLoopAndAReopenShowsTheMainWindow) {
  rec_.at_login = true;  // hidden at start
  // The event is handed out by the loop, after setup has finished with the window still hidden.
  run_events = {shell::RunEvent::reopen};
  std::vector<bool> visible_after_setup;
  bool checked = false;
  auto p = parts([&](FakeShell& app) {
    // Without this flag the expectations inside the callback would pass silently if it were never
    // called.
    checked = true;
    EXPECT_EQ(app.ops().front(), "build");
    EXPECT_EQ(app.context().windows.size(), 2u);
    // Visible by now only because of the reopen event: at the start of the watch loop it was still
    // hidden, as `visible_after_setup` confirms.
    EXPECT_TRUE(app.window("main").visible);
    EXPECT_FALSE(app.window("quick").visible);
    // The scheme answers through the stand-in until the UI files are served.
    auto r = app.hooks().scheme({"GET", "tovui://localhost/index.html", "/index.html", "main"});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "not found");
  });
  // A copy is needed, since the new function calls the old one. Going through `p.setup_parts`
  // would make it call itself.
  auto setup_parts = p.setup_parts;
  p.setup_parts = [&, setup_parts] {
    auto s = setup_parts();
    // Starting the watch loop is the last step of setup, so the visibility noted here is the one
    // that setup leaves behind.
    s.start_watch_loop = [&](shell::Shell& sh, auto) { visible_after_setup.push_back(*sh.is_visible("main")); };
    return s;
  };
  EXPECT_EQ(run_capturing(p), 0) << err_;
  EXPECT_TRUE(checked);
  EXPECT_EQ(visible_after_setup, std::vector<bool>{false});
}

TEST_F(RunTest, FatalPathsEndWith101) {
  {
    rec_.tray = std::unexpected(std::string("no status area"));
    bool hidden = false;
    // `hidden` starts false, so it can turn true only if the loop's end is reached with the window
    // hidden. A failed setup therefore still gets that far before the run ends with 101.
    EXPECT_EQ(run_capturing(parts([&](FakeShell& app) { hidden = !app.window("main").visible; })), 101);
    // Only the end is compared, so log lines may come before the message.
    EXPECT_TRUE(err_.ends_with("\nFailed to setup app: no status area\n")) << err_;
    EXPECT_TRUE(hidden);
    // The recorder is shared by all blocks, so the failure is taken back before the next one.
    rec_.tray = {};
  }
  {
    auto p = parts();
    // An error that is returned here and an exception that is thrown in the next block must lead
    // to the same line and status.
    p.build_config = []() -> std::expected<shell::AppContext, std::string> {
      return std::unexpected(std::string("bad version 0.4"));
    };
    EXPECT_EQ(run_capturing(p), 101);
    EXPECT_EQ(err_, "the generated app configuration panicked during creation: bad version 0.4\n");
  }
  {
    auto p = parts();
    // An exception leaving the configuration thread would end the whole process without this line,
    // so it has to be caught there and carried back as text.
    p.build_config = []() -> std::expected<shell::AppContext, std::string> { throw std::runtime_error("boom"); };
    EXPECT_EQ(run_capturing(p), 101);
    EXPECT_EQ(err_, "the generated app configuration panicked during creation: boom\n");
  }
  {
    auto p = parts();
    p.config_stack = 1;  // below any thread's smallest stack: the thread cannot be made
    EXPECT_EQ(run_capturing(p), 101);
    // The message says 8MiB although a size of 1 was requested, so that part is fixed text. What
    // follows comes from the system and is left unchecked.
    EXPECT_TRUE(err_.starts_with("unable to create thread with 8MiB stack: ")) << err_;
  }
  {
    EXPECT_EQ(run_capturing(parts({}, "no display")), 101);
    EXPECT_EQ(err_, "error while building the Tovelo app: no display\n");
  }
}

TEST(ConfigThread, RunsOnAThreadWithAnEightMebibyteStack) {
  // Both are written on the other thread and read here without a lock. This works because the call
  // returns only after that thread has delivered its result.
  std::size_t stack = 0;
  std::thread::id where;
  auto r = shell::build_config_on_thread(
      [&]() -> std::expected<shell::AppContext, std::string> {
        pthread_attr_t attr;
        // Asks for the attributes of the thread now running, so the size is the one really in
        // force and not just the one requested.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        where = std::this_thread::get_id();
        return run::inner();
      },
      shell::config_stack_bytes);
  ASSERT_TRUE(r);
  EXPECT_NE(where, std::this_thread::get_id());
  // At least 8,388,608 bytes, not exactly, since the system may round a stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(TlsProvider, InstalledOncePerProcess) {
  int calls = 0;
  shell::install_tls_provider_once([&] { ++calls; });
  const int after_first = calls;  // 0 when another test of this process was first
  shell::install_tls_provider_once([&] { ++calls; });
  EXPECT_EQ(calls, after_first);
  // Covers the first call too: it may run the function once or not at all, depending on what this
  // process did before.
  EXPECT_LE(calls, 1);
}

}  // namespace
