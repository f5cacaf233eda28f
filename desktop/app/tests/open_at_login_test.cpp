// Opening at login: which copies count as installed, the LaunchAgent and autostart files read
// back by independent parsers, the login item's refusals, and the wish settled at start.

#include "app/core/open_at_login/open_at_login.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "app/tests/system_support.hpp"
#include "testing/support.hpp"

namespace {

namespace oal = core::open_at_login;
using tovelo_testing::TempDir;

// A path holding what XML and desktop entries must escape.
const std::string awkward = "/Applications/Tom & Jerry's \"Best\" $HOME `x` 100% \\ <Tovelo>.app";

// A null second value means that the path must not count as installed. The bundle has to be an
// absolute path ending in .app with the program directly under Contents/MacOS. Copies under
// /Volumes or in an AppTranslocation folder are refused even though their shape is right.
TEST(OpenAtLogin, InstalledBundleRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Applications/Tovelo.app/Contents/MacOS/tovelo-desktop", "/Applications/Tovelo.app"},
      {"/Users/ada/Apps/My Tovelo.app/Contents/MacOS/x", "/Users/ada/Apps/My Tovelo.app"},
      {"/Volumes/Tovelo/Tovelo.app/Contents/MacOS/tovelo-desktop", nullptr},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Tovelo.app/Contents/MacOS/tovelo-desktop", nullptr},
      {"Tovelo.app/Contents/MacOS/tovelo-desktop", nullptr},
      {"/Applications/Tovelo/Contents/MacOS/tovelo-desktop", nullptr},
      {"/Applications/Tovelo.app/Contents/Resources/tovelo-desktop", nullptr},
      {"/Applications/Tovelo.app/Stuff/MacOS/tovelo-desktop", nullptr},
      {"/usr/bin/tovelo-desktop", nullptr},
  };
  for (const auto& [exe, bundle] : cases) {
    auto got = oal::installed_bundle(exe);
    if (bundle) {
      EXPECT_EQ(got, std::optional<std::string>(bundle)) << exe;
    } else {
      EXPECT_FALSE(got) << exe;
    }
  }
}

// Only the folders are created, never the program itself, so the answer rests on share/tovelo
// lying next to bin. The build tree has no such folder, and a relative path is refused outright.
TEST(OpenAtLogin, InstalledLinuxProgramHasItsResourcesBeside) {
  TempDir dir;
  std::filesystem::create_directories(dir / "prefix/bin");
  std::filesystem::create_directories(dir / "prefix/share/tovelo");
  std::filesystem::create_directories(dir / "build/desktop/app");
  const std::string installed = (dir / "prefix/bin/tovelo-desktop").string();
  EXPECT_EQ(oal::installed_linux_app(installed), installed);
  EXPECT_FALSE(oal::installed_linux_app((dir / "build/desktop/app/tovelo-desktop").string()));
  EXPECT_FALSE(oal::installed_linux_app("bin/tovelo-desktop"));
}

TEST(OpenAtLogin, LoginArgumentOnlyExactly) {
  using V = std::vector<std::string>;
  EXPECT_TRUE(oal::has_login_argument(V{"tovelo-desktop", "--login"}));
  EXPECT_TRUE(oal::has_login_argument(V{"x", "--other", "--login"}));
  // The last entry is given an explicit length of eight bytes: the seven of the argument plus a
  // stray 0xff. It must not match, so the comparison may not ignore bytes that are invalid as
  // UTF-8. The empty list is why the message below tests for emptiness before taking the first
  // argument.
  for (const V& args : {V{}, V{"--login=1"}, V{"--logins"}, V{"-login"}, V{"x--login"}, V{"--LOGIN"}, V{" --login"},
                        V{std::string("--login\xff", 8)}}) {
    EXPECT_FALSE(oal::has_login_argument(args)) << (args.empty() ? "" : args[0]);
  }
}

TEST(OpenAtLogin, LaunchedAsALoginItem) {
  using V = std::vector<std::string>;
  using E = oal::LaunchEvent;
  const std::uint32_t oapp = oal::open_application_event, lgit = oal::launched_as_login_item;
  struct Case {
    V args;
    std::optional<E> event;
    bool login;
  };
  // The argument settles the matter whatever the event is. Without it, both halves of the event
  // must match: opening the application with no further mark is an ordinary start, and the login
  // mark on another event does not count either.
  const Case cases[] = {
      {V{"--login"}, std::nullopt, true}, {V{"--login"}, E{0x72617070, std::nullopt}, true},
      {V{}, E{oapp, lgit}, true},         {V{}, E{oapp, std::nullopt}, false},
      {V{}, E{oapp, 0x6c676975}, false},  {V{}, E{0x72617070, lgit}, false},  // 'rapp', a reopen
      {V{}, std::nullopt, false},         {V{"--login=yes"}, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(oal::launched_at_login(c.args, c.event), c.login);
}

TEST(OpenAtLogin, AutostartEntriesTheDesktopTurnedOff) {
  // The extra keys below are appended as plain text, so the generated entry has to end with a
  // newline and with its Desktop Entry group still the current one.
  const std::string base = *oal::autostart_entry("/usr/bin/tovelo-desktop");
  EXPECT_TRUE(oal::autostart_enabled(base));
  EXPECT_TRUE(oal::autostart_enabled(base + "Hidden=false\nX-GNOME-Autostart-enabled=true\n"));
  // Either key is enough to switch the entry off, each tested without the other.
  EXPECT_FALSE(oal::autostart_enabled(base + "Hidden=true\n"));
  EXPECT_FALSE(oal::autostart_enabled(base + "X-GNOME-Autostart-enabled=false\n"));
  // Text that is not a key file, or one without the expected group, counts as off rather than as
  // an error.
  EXPECT_FALSE(oal::autostart_enabled("not a desktop entry"));
  EXPECT_FALSE(oal::autostart_enabled("[Other]\nExec=x\n"));
}

// Writes the agent for a plain and for an awkward bundle path and reads it back, so escaping that
// lost or altered a character would show as a different path.
TEST(OpenAtLogin, LaunchAgentRoundTripsThroughAPlistParser) {
  for (const std::string& bundle : {std::string("/Applications/Tovelo.app"), awkward}) {
    auto xml = oal::legacy_agent(bundle);
    ASSERT_TRUE(xml) << xml.error();
    auto back = oal::read_legacy_agent(*xml);
    ASSERT_TRUE(back) << back.error();
    // Compared as a list, so the order of the keys counts as well as their presence.
    EXPECT_EQ(back->keys,
              (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad", "LimitLoadToSessionType"}));
    EXPECT_EQ(back->label, "app.tovelo.open-at-login");
    // The agent starts the bundle through "open", and what follows --args is handed to the
    // program. That is how --login arrives where has_login_argument looks for it.
    EXPECT_EQ(back->program_arguments, (std::vector<std::string>{"/usr/bin/open", "-a", bundle, "--args", "--login"}));
    EXPECT_TRUE(back->run_at_load);
    EXPECT_EQ(back->session_type, "Aqua");
  }
  auto xml = oal::legacy_agent(awkward);
  // These look at the raw text, because the values read back are already unescaped.
  EXPECT_NE(xml->find("Tom &amp; Jerry"), std::string::npos);
  EXPECT_NE(xml->find("&lt;Tovelo&gt;"), std::string::npos);
  // In the escaped form a semicolon stands before " Jerry", so this text can only be found if a
  // bare ampersand was written.
  EXPECT_EQ(xml->find("& Jerry"), std::string::npos);

  // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is a plain parenthesis and cannot continue it.
  // Such a path is refused rather than written in an altered form.
  auto refused = oal::legacy_agent("/Applications/T\xc3\x28ovelo.app");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), oal::not_utf8);
}

// Reads an Exec line the way desktop launchers do: the key file's escapes, "%%", then the quoting.
std::vector<std::string> exec_of(const std::string& entry) {
  // The three layers must be undone in this order, the reverse of how they were put on. A failure
  // at one of them leaves the list empty, so a comparison with the expected arguments fails
  // instead of crashing.
  GKeyFile* kf = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_data(kf, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    // A missing key gives a null pointer, from which a string must not be built; g_free accepts
    // null.
    std::string line = exec ? exec : "";
    g_free(exec);
    std::string unpercent;
    for (std::size_t i = 0; i < line.size(); ++i) {
      unpercent += line[i];
      // Copies the first percent sign and skips the second, so "100%%" becomes "100%". A percent
      // sign standing alone is kept as it is.
      if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
    }
    gchar** argv = nullptr;
    // The argument list is filled in only on success, so it is walked and freed only inside this
    // branch.
    if (g_shell_parse_argv(unpercent.c_str(), nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(kf);
  return out;
}

// The third path begins with a space and holds a tab and a newline, characters that a key file
// would trim or take for the end of the value if they were written unprotected.
TEST(OpenAtLogin, AutostartEntryRoundTripsThroughKeyFileAndQuoting) {
  for (const std::string& exe :
       {std::string("/usr/bin/tovelo-desktop"), awkward, std::string(" lead/tab\tnew\nline")}) {
    auto entry = oal::autostart_entry(exe);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(exec_of(*entry), (std::vector<std::string>{exe, "--login"})) << *entry;
  }
  EXPECT_EQ(oal::exec_argument("a b"), "\"a b\"");
  EXPECT_EQ(oal::exec_argument("$x`y\"z\\%"), "\"\\$x\\`y\\\"z\\\\%%\"");
  auto refused = oal::autostart_entry("/opt/t\xff/bin/tovelo-desktop");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), oal::not_utf8);
}

// HOME stays set during the first check, which shows that XDG_CONFIG_HOME takes precedence over
// it. With neither variable there is no path at all, rather than a relative one.
TEST(OpenAtLogin, AutostartPathFollowsXdgConfigHome) {
  system_test::ScopedEnv home("HOME", "/home/ada");
  {
    system_test::ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(oal::autostart_path(), std::filesystem::path("/xdg/config/autostart/app.tovelo.desktop.desktop"));
  }
  {
    system_test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(oal::autostart_path(), std::filesystem::path("/home/ada/.config/autostart/app.tovelo.desktop.desktop"));
  }
  system_test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  // Stacks on the earlier override of HOME; locals are destroyed in reverse order, so the
  // outermost one is undone last.
  system_test::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(oal::autostart_path());
}

// Gives each test its own database and a folder layout in which exe_ counts as an installed Linux
// program. The tests drive a backend through set and at_start and then compare two things that
// must agree: what is registered and the stored wish.
class WishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::Core::open(dir_ / "tovelo.sqlite");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use core_
    // without checking it.
    ASSERT_TRUE(opened);
    core_ = std::move(*opened);
    std::filesystem::create_directories(dir_ / "prefix/bin");
    std::filesystem::create_directories(dir_ / "prefix/share/tovelo");
  }
  // Tells three cases apart: wanted, not wanted and never decided. A failed read also comes out as
  // never decided.
  std::optional<bool> wish() const {
    auto w = core::settings::get_flag(core_->db(), core::settings::key_open_at_login_wanted);
    return w ? *w : std::nullopt;
  }
  // Has to be declared before exe_ and entry_, whose initialisers use it. It also outlives core_,
  // because members are destroyed in reverse order, so the database is closed first.
  TempDir dir_;
  std::unique_ptr<core::Core> core_;
  std::string exe_ = (dir_ / "prefix/bin/tovelo-desktop").string();
  // SetUp does not create this folder, so turning on has to work when no autostart folder exists
  // yet.
  std::filesystem::path entry_ = dir_ / "config/autostart/app.tovelo.desktop.desktop";
};

TEST_F(WishTest, AutostartOnAndOff) {
  oal::AutostartBackend backend(entry_, exe_);
  auto on = oal::set(*core_, true, backend);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->to_json(), R"({"on":true,"available":true})");
  EXPECT_EQ(exec_of(tovelo_testing::read_file(entry_)), (std::vector<std::string>{exe_, "--login"}));
  EXPECT_EQ(wish(), true);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_.parent_path()), {}), 1);
  auto off = oal::set(*core_, false, backend);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->to_json(), R"({"on":false,"available":true})");
  EXPECT_FALSE(std::filesystem::exists(entry_));
  EXPECT_EQ(wish(), false);
  // Off again with nothing to delete is fine.
  EXPECT_TRUE(oal::set(*core_, false, backend));
}

// The entry's file exists but is switched off inside, so its mere presence must not be reported as
// on.
TEST_F(WishTest, AHiddenEntryIsOffAndTurningOnRewritesIt) {
  oal::AutostartBackend backend(entry_, exe_);
  tovelo_testing::write_file(entry_, *oal::autostart_entry(exe_) + "Hidden=true\n");
  EXPECT_EQ(oal::state(backend), (oal::OpenAtLoginState{false, true}));
  auto on = oal::set(*core_, true, backend);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->on);
  // The text must equal a fresh entry exactly: had the old file been kept or extended, the Hidden
  // line would still switch it off.
  EXPECT_EQ(tovelo_testing::read_file(entry_), *oal::autostart_entry(exe_));
}

TEST_F(WishTest, NotInstalledRefusesAndStoresNothing) {
  // No share/tovelo folder belongs to this location, so the backend reports itself as unavailable.
  oal::AutostartBackend backend(entry_, (dir_ / "build/tovelo-desktop").string());
  EXPECT_EQ(oal::state(backend), (oal::OpenAtLoginState{false, false}));
  auto r = oal::set(*core_, true, backend);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This works once Tovelo is in your Applications folder. Move it there, then open it again.");
  EXPECT_EQ(wish(), std::nullopt);
  oal::at_start(*core_, backend);
  // The wish has to stay undecided here. A stored false would keep a later start from the
  // installed place from turning the setting on, as only an undecided wish leads to that.
  EXPECT_EQ(wish(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(entry_));
}

// Walks through the three states of the wish at start: undecided registers and stores true, true
// with the entry gone becomes false, and false does nothing.
TEST_F(WishTest, AtStartSettlesTheWish) {
  oal::AutostartBackend backend(entry_, exe_);
  // First start: turned on, wish stored.
  oal::at_start(*core_, backend);
  EXPECT_TRUE(std::filesystem::exists(entry_));
  EXPECT_EQ(wish(), true);
  // The user removed the entry: the wish becomes false and nothing is registered again.
  std::filesystem::remove(entry_);
  oal::at_start(*core_, backend);
  EXPECT_EQ(wish(), false);
  EXPECT_FALSE(std::filesystem::exists(entry_));
  oal::at_start(*core_, backend);
  // This start finds a wish of false instead of a missing one, so it must not be mistaken for a
  // first start.
  EXPECT_FALSE(std::filesystem::exists(entry_));
}

TEST_F(WishTest, LaunchAgentWrittenReadAndRemoved) {
  const auto home = dir_ / "home";
  // The awkward path serves as the bundle, so its special characters pass through the whole way
  // from program path to file and back.
  const std::string exe = awkward + "/Contents/MacOS/tovelo-desktop";
  oal::LaunchAgentBackend backend(home, exe);
  auto on = oal::set(*core_, true, backend);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(on->on);
  const auto path = home / "Library/LaunchAgents/app.tovelo.open-at-login.plist";
  auto back = oal::read_legacy_agent(tovelo_testing::read_file(path));
  ASSERT_TRUE(back);
  // Index 2 is the bundle, after "/usr/bin/open" and "-a".
  EXPECT_EQ(back->program_arguments[2], awkward);
  ASSERT_TRUE(oal::set(*core_, false, backend));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Without a home folder there is nowhere to write, so turning on fails with its own message.
  // Turning off still succeeds, since nothing can be registered there.
  oal::LaunchAgentBackend homeless(std::nullopt, exe);
  auto r = oal::set(*core_, true, homeless);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No home folder.");
  EXPECT_TRUE(oal::set(*core_, false, homeless));
  EXPECT_FALSE(homeless.is_on());
}

// Stands in for the system's login item service. Tests set the state and the refusal directly and
// read the counters to see which calls the backend made.
class FakeService final : public oal::MainAppService {
 public:
  Status state = Status::not_registered;
  bool refuse = false;
  int registers = 0;
  int unregisters = 0;
  Status status() override { return state; }
  std::expected<void, std::string> register_service() override {
    // Counted before the refusal is looked at, so refused attempts are included, while the state
    // changes only on success.
    ++registers;
    if (refuse) return std::unexpected(std::string("Operation not permitted"));
    state = Status::enabled;
    return {};
  }
  std::expected<void, std::string> unregister_service() override {
    ++unregisters;
    if (refuse) return std::unexpected(std::string("Operation not permitted"));
    state = Status::not_registered;
    return {};
  }
};

TEST_F(WishTest, LoginItemRefusalsAndTheMoveFromTheAgent) {
  const auto home = dir_ / "home";
  const std::string exe = "/Applications/Tovelo.app/Contents/MacOS/tovelo-desktop";
  // Declared before the backend, which keeps working with this same object as the test changes it,
  // so it must live longer.
  FakeService service;
  oal::LoginItemBackend backend(service, home, exe);

  service.refuse = true;
  auto r = oal::set(*core_, true, backend);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "macOS did not let Tovelo open at login. Add it in System Settings › General › Login Items.");
  EXPECT_EQ(wish(), std::nullopt);
  // Set by hand because the refused registration left the state unchanged, and turning off asks
  // the service only if something is registered.
  service.state = FakeService::Status::enabled;
  r = oal::set(*core_, false, backend);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "macOS did not let Tovelo stop opening at login. Remove it in System Settings › General › Login Items.");
  // Awaiting approval counts as not on.
  service.state = FakeService::Status::requires_approval;
  EXPECT_FALSE(backend.is_on());

  // An older agent is deleted at start and the login item registered in its place.
  service.refuse = false;
  service.state = FakeService::Status::not_registered;
  const auto agent = home / "Library/LaunchAgents/app.tovelo.open-at-login.plist";
  // Puts the old agent in place just before the start, so the next call has both something to
  // delete and something to register.
  tovelo_testing::write_file(agent, *oal::legacy_agent("/Applications/Tovelo.app"));
  oal::at_start(*core_, backend);
  EXPECT_FALSE(std::filesystem::exists(agent));
  EXPECT_EQ(service.registers, 2);  // the refused one above, then the move
  EXPECT_TRUE(backend.is_on());
  EXPECT_EQ(wish(), true);
  // Off when not registered asks nothing of the service.
  service.state = FakeService::Status::not_registered;
  EXPECT_TRUE(oal::set(*core_, false, backend));
  // The one call counted is the refused attempt from earlier, so the turn-off just above added
  // none.
  EXPECT_EQ(service.unregisters, 1);
}

// Taking the mark also clears it, so one request shows the window at one start only. The first
// check makes sure that a fresh database holds no mark.
TEST_F(WishTest, ShowNextStartIsTakenOnce) {
  EXPECT_FALSE(oal::take_show_next_start(*core_));
  oal::show_next_start(*core_);
  EXPECT_TRUE(oal::take_show_next_start(*core_));
  EXPECT_FALSE(oal::take_show_next_start(*core_));
}

}  // namespace
