// The status, scan and admin helper commands through the command handler: app_info, open_url
// with a stand-in opener, scan_last and scan_run with a scripted health scan, and the helper's
// state with a scripted service manager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/core/app_core/core.hpp"
#include "app/core/links/links.hpp"
#include "app/core/settings/settings.hpp"
#include "app/shell/commands.hpp"
#include "app/shell/icon_tone.hpp"
#include "app/tests/shell_support.hpp"
#include "app/version.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/fake_daemon.hpp"
#include "testing/fake_shell.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace {

using namespace std::chrono_literals;
using tovelo_common::json::Value;
using tovelo_testing::FakeShell;

#ifdef __APPLE__
// The value `app_info` has to report on the system the tests are built for. It is spelled out
// here, so a renamed platform makes the test fail.
constexpr const char* PLATFORM = "macos";
#else
constexpr const char* PLATFORM = "linux";
#endif

// A health scan that answers what the test says.
class ScriptedScan final : public core::runtime::Builtin {
 public:
  // The answer is shared with the test, which can change it after the runtime has taken ownership
  // of this object.
  explicit ScriptedScan(std::shared_ptr<core::runtime::BuiltinResult> answer) : answer_(std::move(answer)) {}
  // Ignores its arguments and returns a copy of whatever the shared answer holds at that moment,
  // so each run can give a different result.
  core::runtime::BuiltinResult run(const nlohmann::json&) const override { return *answer_; }

 private:
  std::shared_ptr<core::runtime::BuiltinResult> answer_;
};

// Sends commands through a fake shell to the real command handler, with the health scan and the
// clock under the test's control. A test calls `open_core` when its commands need the core.
// Leaving it out is how the refusals for a missing core are provoked.
class StatusCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = shell::make_thread_pool_runner(2, 2);
    handler_ = std::make_unique<shell::commands::Handler>(shell_, *tasks_);
    shell::Hooks hooks;
    hooks.commands = [this](shell::CommandCall& c) { return (*handler_)(c); };
    (void)shell_.build(shell::AppContext{}, std::move(hooks));
  }
  // The opener is set outside the fixture's own objects and would outlast the test, leaving the
  // next one with a script in a deleted folder.
  void TearDown() override { core::links::set_opener_program(""); }

  // A core with a signed catalog whose health scan is scripted, and the helper's socket at
  // `socket` (the runtime takes the variable when it is made).
  void open_core(const std::filesystem::path& socket) {
    ::setenv("TOVELO_HELPER_SOCKET", socket.c_str(), 1);
    // The same key signs the catalog here and is handed to `load_catalog` below, otherwise the
    // signature would not be accepted.
    auto key = tovelo_testing::throwaway_key();
    tovelo_testing::FixtureCatalog c;
    c.version = "7";
    // The name has to equal the one that the scripted scan is registered under further down.
    c.functions = {tovelo_testing::fixture_function("system.health_scan")};
    tovelo_testing::write_signed_catalog(dir_ / "catalog", c, key);
    core::Core::Options options;
    options.clock = clock_;
    auto opened = core::Core::open(dir_ / "tovelo.sqlite", options);
    ::unsetenv("TOVELO_HELPER_SOCKET");
    // Checked only after the variable is removed, so a failed opening does not leave it set. The
    // assertion leaves this helper but not the calling test.
    ASSERT_TRUE(opened);
    (*opened)->runtime().register_("system.health_scan", std::make_unique<ScriptedScan>(scan_answer_));
    (*opened)->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(dir_ / "catalog"), std::nullopt,
                            key.key_set());
    // Ownership passes to a shared pointer that the fixture and the shell's state both hold. The
    // core is fully prepared by then, so no command can meet it half set up.
    core_ = std::shared_ptr<core::Core>(std::move(*opened));
    shell_.state().put_core(core_);
    shell_.state().put_client(client_);
  }
  FakeShell::Answer call(const std::string& name, Value args = Value::object()) {
    auto f = shell_.invoke(name, std::move(args));
    return FakeShell::wait(f);
  }

  tovelo_testing::TempDir dir_;
  FakeShell shell_;
  // The time is in milliseconds and stands still, so it turns up unchanged as `at` in the kept
  // scan.
  std::shared_ptr<tovelo_testing::FixedClock> clock_ = std::make_shared<tovelo_testing::FixedClock>(1'700'000'000'000);
  // One area at "warn" is the default result, and it is what makes the icon's tone 2 in the scan
  // test.
  std::shared_ptr<core::runtime::BuiltinResult> scan_answer_ = std::make_shared<core::runtime::BuiltinResult>(
      nlohmann::json{{"attention", nlohmann::json::array({{{"area", "disk"}, {"severity", "warn"}}})}});
  std::shared_ptr<shell_test::RecordingClient> client_ = std::make_shared<shell_test::RecordingClient>();
  std::shared_ptr<core::Core> core_;
  std::unique_ptr<shell::TaskRunner> tasks_;
  std::unique_ptr<shell::commands::Handler> handler_;
};

TEST_F(StatusCommandsTest, AppInfoNamesTheAppItsCatalogAndTheConnectionInOrder) {
  // Nothing is ever created at this path, so no helper can be found there.
  open_core(dir_ / "no-socket");
  struct Case {
    core::session::ConnectionState connection;
    std::string written;
  };
  // Each state writes only the fields it has. In the offline case the `std::nullopt` leaves no key
  // at all in the JSON, not even a null.
  const std::vector<Case> cases = {
      {core::session::ConnectionState::Online{}, R"({"state":"online"})"},
      {core::session::ConnectionState::SignedOut{}, R"({"state":"signed_out"})"},
      {core::session::ConnectionState::Blocked{"app_too_old", "Update Tovelo."},
       R"({"state":"blocked","code":"app_too_old","message":"Update Tovelo."})"},
      {core::session::ConnectionState::Offline{core::session::ConnectionTrouble{
           core::session::TroubleKind::unreachable, "The server can't be reached.", std::nullopt, 2, 4000, 1'700'000'004'000}},
       R"({"state":"offline","trouble":{"kind":"unreachable","reason":"The server can't be reached.","attempts":2,)"
       R"("next_try_in_ms":4000,"next_try_at_ms":1700000004000}})"},
  };
  // Taken from the core itself because the end of this text is not fixed here. The check below
  // pins the part that is known.
  const std::string catalog = core_->catalog_state().to_json();
  ASSERT_TRUE(catalog.starts_with(R"({"state":"loaded","version":"7","functions":1,"signed_by":"dev",)")) << catalog;
  for (const Case& c : cases) {
    // The snapshot is changed between calls on the same client, so `app_info` has to read it
    // afresh each time.
    client_->snap.connection = c.connection;
    auto a = call("app_info");
    ASSERT_TRUE(a.ok) << a.json;
    // Comparing the raw text, not the parsed JSON, is what also fixes the order of the keys.
    EXPECT_EQ(a.json, std::string(R"({"name":"Tovelo","version":")") + tovelo_desktop::app_version +
                          R"(","platform":")" + PLATFORM + R"(","catalog":)" + catalog + R"(,"connection":)" +
                          c.written + "}");
  }
}

// The stand-in opener writes how many arguments it got and the first one.
std::filesystem::path stand_in_opener(const tovelo_testing::TempDir& dir) {
  const auto script = dir / "opener";
  // The result is written to a second name and then moved into place. A rename within one folder
  // shows the file whole or not at all, so the waiting test cannot read half of it.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << (dir / "opened").string() << ".tmp'\n"
                        << "mv '" << (dir / "opened").string() << ".tmp' '" << (dir / "opened").string() << "'\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// The opener is a separate process, so the test has to poll for its file: 500 tries of 20 ms,
// about 10 seconds. When that time has passed it returns an empty text and the comparison fails.
std::string wait_for_opened(const std::filesystem::path& file) {
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(20ms);
  return std::filesystem::exists(file) ? tovelo_testing::read_file(file) : "";
}

TEST_F(StatusCommandsTest, OpenUrlHandsAnHttpsAddressOverUnchangedAndRefusesTheRest) {
  core::links::set_opener_program(stand_in_opener(dir_).string());
  const auto opened = dir_ / "opened";
  // The first address has spaces and quotes that a shell would split or strip, yet it must arrive
  // as one argument, hence the "1|". The second shows that the scheme matches in capitals too, and
  // that they are passed on as written.
  for (const std::string url : {"https://example.com/a b \"c\" 'd'", "HTTPS://Example.com/Path?q=1#f"}) {
    // Removes the last round's file, which the wait would otherwise take for the new one.
    std::filesystem::remove(opened);
    auto a = call("open_url", {{"url", url}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(wait_for_opened(opened), "1|" + url);
  }
  std::filesystem::remove(opened);
  // A leading space, a trailing line break and a tab in the middle are refused rather than trimmed
  // or repaired.
  for (const std::string url : {"http://example.com", "mailto:help@tovelo.app", "file:///etc/passwd", "tovelo://x",
                                "example.com", "", " https://example.com", "https://example.com\n",
                                "https://exa\tmple.com"}) {
    auto a = call("open_url", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.json, "\"only https addresses can be opened\"") << url;
  }
  EXPECT_EQ(call("open_url", {{"url", 5}}).json.rfind("\"invalid args `url` for command `open_url`: ", 0), 0u);
  // Nothing was started for any of them.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(opened));

  // With a program that does not exist, the system's own error text must reach the page instead of
  // a silent success.
  core::links::set_opener_program((dir_ / "missing-opener").string());
  auto a = call("open_url", {{"url", "https://example.com"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("No such file or directory"), std::string::npos) << a.json;
}

TEST_F(StatusCommandsTest, ScanLastAndScanRunAnswerTheKeptScanAndSetTheTone) {
  open_core(dir_ / "no-socket");
  // Collects each tone that is set. The two checks below expect a single 2, so neither `scan_last`
  // nor a failed scan may add one.
  std::vector<int> tones;
  (void)shell_.state().put(std::make_shared<shell::IconTone>(
      shell::IconTone{[&tones](shell::Shell&, std::uint8_t t) { tones.push_back(t); }}));
  EXPECT_EQ(call("scan_last").json, "null");

  auto ran = call("scan_run");
  ASSERT_TRUE(ran.ok) << ran.json;
  // The scan may take long, so it must run on another thread than the one that invoked it.
  EXPECT_NE(ran.thread, std::this_thread::get_id());
  const std::string kept = R"({"at":1700000000000,"result":{"attention":[{"area":"disk","severity":"warn"}]}})";
  // The answer is the record as it was stored, so `scan_last` returns exactly the same text.
  EXPECT_EQ(ran.json, kept);
  EXPECT_EQ(call("scan_last").json, kept);
  EXPECT_EQ(tones, std::vector<int>{2});

  // A failed scan answers its outcome record, keeps the last scan and leaves the tone alone.
  struct Case {
    core::runtime::BuiltinResult answer;
    std::string error;
  };
  const std::vector<Case> failures = {
      {std::unexpected(core::runtime::BuiltinError{"not_implemented", "No scan here."}),
       R"({"status":"error","code":"not_implemented","message":"No scan here."})"},
  };
  for (const Case& c : failures) {
    *scan_answer_ = c.answer;
    auto failed = call("scan_run");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.json, c.error);
  }
  EXPECT_EQ(call("scan_last").json, kept);
  EXPECT_EQ(tones, std::vector<int>{2});

  // A kept value that does not read answers null, as no scan does.
  ASSERT_TRUE(core::settings::set_raw(core_->db(), core::settings::key_last_scan, "[1,2"));
  EXPECT_EQ(call("scan_last").json, "null");
}

TEST_F(StatusCommandsTest, HelperStatusMapsEveryDaemonStatus) {
  const auto socket = dir_ / "helper.sock";
  open_core(socket);
  tovelo_testing::FakeDaemon daemon;
  struct Case {
    bool available;
    std::int64_t status;
    std::string answer;
  };
  // A raw fragment of the answer, joined into the last case, where the detail is expected.
  const std::string unsupported = R"("detail":"The admin helper needs macOS 13 or later.")";
  // Only 1, 2 and 3 have states of their own. Every other number tried here, 4, 17 and -1 among
  // them, reads as `not_registered`, the same as 0. In the last case the missing service manager
  // outweighs a status of 1.
  const std::vector<Case> cases = {
      {true, 0, R"({"state":"not_registered","reachable":false})"},
      {true, 1, R"({"state":"enabled","reachable":false})"},
      {true, 2, R"({"state":"requires_approval","reachable":false})"},
      {true, 3, R"({"state":"not_found","reachable":false})"},
      {true, 4, R"({"state":"not_registered","reachable":false})"},
      {true, 17, R"({"state":"not_registered","reachable":false})"},
      {true, -1, R"({"state":"not_registered","reachable":false})"},
      {false, 1, R"({"state":"unsupported","reachable":false,)" + unsupported + "}"},
  };
  for (const Case& c : cases) {
    daemon.script->available = c.available;
    daemon.script->status = c.status;
    EXPECT_EQ(call("helper_status").json, c.answer) << c.status;
  }
  // Any file at the socket's path counts as reachable, whatever the daemon's state.
  tovelo_testing::write_file(socket, "");
  daemon.script->available = true;
  daemon.script->status = 3;
  EXPECT_EQ(call("helper_status").json, R"({"state":"not_found","reachable":true})");
}

TEST_F(StatusCommandsTest, HelperInstallProbesFirstAndUninstallNeverCountsTheSocket) {
  const auto socket = dir_ / "helper.sock";
  open_core(socket);
  tovelo_testing::FakeDaemon daemon;
  tovelo_testing::write_file(socket, "");  // an older helper still runs

  // The socket file exists throughout, so `reachable` differs between the two answers by command
  // alone: install looks for the file, uninstall reports false regardless.
  daemon.script->status = 2;
  EXPECT_EQ(call("helper_install").json, R"({"state":"requires_approval","reachable":true})");
  EXPECT_EQ(call("helper_uninstall").json, R"({"state":"requires_approval","reachable":false})");
  // Both commands ask for the status after their action, so the answer describes the state that
  // the action left behind.
  EXPECT_EQ(daemon.script->calls, (std::vector<std::string>{"register", "status", "unregister", "status"}));

  daemon.script->calls.clear();
  daemon.script->register_error = "Operation not permitted";
  daemon.script->unregister_error = "Unit tovelo-helper.service not loaded.";
  auto r = call("helper_install");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Operation not permitted\"");
  auto u = call("helper_uninstall");
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.json, "\"Unit tovelo-helper.service not loaded.\"");
  // After an error no status is asked for, and the service manager's text is the whole answer.
  EXPECT_EQ(daemon.script->calls, (std::vector<std::string>{"register", "unregister"}));

  // Without the service manager both fail with its text and nothing is asked.
  daemon.script->calls.clear();
  // Turned off after the calls are cleared, so the empty list below proves that none of the three
  // commands reached the service manager. Opening the settings still answers null, not an error.
  daemon.script->available = false;
  EXPECT_EQ(call("helper_install").json, "\"The admin helper needs macOS 13 or later.\"");
  EXPECT_EQ(call("helper_uninstall").json, "\"The admin helper needs macOS 13 or later.\"");
  EXPECT_EQ(call("helper_open_settings").json, "null");
  EXPECT_TRUE(daemon.script->calls.empty());

  // With it, the approval page is opened.
  daemon.script->available = true;
  EXPECT_EQ(call("helper_open_settings").json, "null");
  EXPECT_EQ(daemon.script->calls, std::vector<std::string>{"approval_page"});
}

TEST_F(StatusCommandsTest, HelperCommandsThatNeedTheCoreRefuseWithoutIt) {
  tovelo_testing::FakeDaemon daemon;
  // No core has been opened in this test. Each command must name the missing `core` field and
  // itself in its refusal, and stop before the service manager is asked anything.
  for (const char* c : {"helper_status", "helper_install", "scan_last", "scan_run", "app_info"}) {
    auto a = call(c);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.json.starts_with("\"state not managed for field `core` on command `" + std::string(c) + "`."))
        << a.json;
  }
  EXPECT_TRUE(daemon.script->calls.empty());
}

}  // namespace
