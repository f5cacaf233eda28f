// The app core over real parts: a temporary database, fixture facts, signed fixture catalogs,
// zsh scripts, and the real admin helper on a temporary socket.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/activity/activity.hpp"
#include "app/core/app_core/core.hpp"
#include "app/core/language/language.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/undo/undo.hpp"
#include "app/core/words/words.hpp"
#include "app/tests/core_support.hpp"
#include "app/tests/storage_support.hpp"
#include "common/build_config.hpp"
#include "common/crypto/crypto.hpp"
#include "common/log/log.hpp"
#include "common/process/process.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"
#ifdef TOVELO_HELPER_TESTKEYS_EXE
#include "helper/tests/helper_fixture.hpp"
#endif

namespace {

namespace fs = std::filesystem;
namespace rt = tovelo_common::runtime;
using core::Core;
using core::runtime::Builtin;
using core::runtime::BuiltinResult;
using rt::FunctionOutcome;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Start of the fake clock, in milliseconds. Time moves just when a test advances it, so expiry
// times can be compared exactly.
constexpr std::int64_t T0 = 1'760'000'000'000;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t DAY = 86'400'000;

// A check that reports this computer's names, so the filter has something to hide.
class NamesCheck final : public Builtin {
 public:
  // The host name is in the failure text as well as in the result, so both ways out of a run can
  // be tested against the filter.
  BuiltinResult run(const nlohmann::json& params) const override {
    if (params.value("fail", false)) {
      return std::unexpected(core::runtime::BuiltinError{"probe_failed", "no answer from Adalove-Workbench"});
    }
    return nlohmann::json{{"host", "Adalove-Workbench"}, {"note", "joined Lovelace-Garden-5G"}, {"ok", true}};
  }
};

// An action with its own undo that waits until the test lets it finish.
class GatedUndo final : public Builtin {
 public:
  // holding_id is listed in the catalog's undo data schema and note isn't, so a later undo shows
  // which fields are passed on. The note also repeats the ssid this built-in really received.
  BuiltinResult run(const nlohmann::json& params) const override {
    nlohmann::json r{{"holding_id", "g-1"}};
    if (params.contains("ssid")) r["note"] = "forgot " + params["ssid"].get<std::string>();
    return r;
  }
  // Announces that it has been entered, then sleeps until released is set. The wait gives up the
  // mutex, which lets the test take it and open the gate. A test that undoes fix.gated must set
  // released, before or during the call, or the undo never returns.
  BuiltinResult undo(const nlohmann::json& data) const override {
    std::unique_lock l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [this] { return released; });
    ++undos;
    // Hands back the result part of its undo data, so a test can see exactly what reached it.
    return nlohmann::json{{"undid", data["result"]}};
  }
  // The state is mutable because the overridden run and undo are const.
  mutable std::mutex m;
  mutable std::condition_variable cv;
  mutable bool entered = false;
  mutable bool released = false;
  mutable std::atomic<int> undos{0};
};

// `levels` arrays and objects nested: an object holding arrays down to the depth asked for.
nlohmann::json nested(int levels) {
  // The outer object is level 1 and the innermost array level 2, so the loop adds levels - 2
  // wrappers. For 4 it runs twice: [] becomes [[[]]], and the object around it makes four. Values
  // below 2 still give two levels.
  nlohmann::json v = nlohmann::json::array();
  for (int i = 2; i < levels; ++i) v = nlohmann::json::array({v});
  return nlohmann::json{{"holding_id", "d-1"}, {"deep", v}};
}

// An action whose result nests params.levels levels; its undo fails when asked to.
class DeepAction final : public Builtin {
 public:
  BuiltinResult run(const nlohmann::json& params) const override { return nested(params.value("levels", 2)); }
  // Reads the parameters kept in the undo record, so a fail_undo passed to run decides how the
  // later undo ends.
  BuiltinResult undo(const nlohmann::json& data) const override {
    if (data["params"].value("fail_undo", false)) {
      return std::unexpected(core::runtime::BuiltinError{"undo_failed", "could not put it back"});
    }
    return nlohmann::json{{"undid", true}};
  }
};

// One script serves both directions, chosen by TVL_UNDO. The file is parked under the fixed name
// item, so a holding folder takes one file at a time. In undo mode the undo data is printed back
// unquoted as JSON, which shows the test what the script was given. A failed move exits with 4
// before a result is printed.
const std::string hold_script = R"(if [[ "$TVL_UNDO" == 1 ]]; then
  mv -- "$TVL_PARAM_HOLD/item" "$TVL_PARAM_PATH" || exit 4
  print -r -- "{\"restored\":true,\"data\":$TVL_UNDO_DATA}"
else
  mkdir -p -- "$TVL_PARAM_HOLD" && mv -- "$TVL_PARAM_PATH" "$TVL_PARAM_HOLD/item" || exit 4
  print -r -- '{"holding_id":"h-1","moved":1}'
fi
)";
const std::string admin_script = R"(print -r -- "{\"name\":\"$TVL_PARAM_NAME\",\"admin\":true}")" "\n";

// Both parameters are required strings, which gives the tests an easy call for the schema to
// refuse.
nlohmann::json hold_function() {
  auto f = tovelo_testing::fixture_script_function("fix.hold", "scripts/hold.zsh", hold_script, "action");
  f["title"] = "Move the File Aside";
  f["params"] = {{"type", "object"},
                 {"properties", {{"path", {{"type", "string"}}}, {"hold", {{"type", "string"}}}}},
                 {"required", {"path", "hold"}}};
  // Just holding_id is declared here. The run also returns moved, which stays in the stored record
  // but is left out of the data that the undo script receives.
  f["undo"] = {{"strategy", "holding-folder"},
               {"note", "Puts the file back."},
               {"data", {{"type", "object"}, {"properties", {{"holding_id", {{"type", "string"}}}}}}}};
  return f;
}

// The common catalog of these tests. Every built-in it names is registered by ready_core, and a
// test that wants a different catalog changes a copy. The order of the functions matters: one test
// removes fix.gated by its position.
tovelo_testing::FixtureCatalog base_catalog() {
  tovelo_testing::FixtureCatalog c;
  c.version = "1";
  auto names = tovelo_testing::fixture_function("probe.names", "check");
  auto gated = tovelo_testing::fixture_function("fix.gated", "action");
  gated["undo"] = {{"strategy", "inverse"},
                   {"note", "Back."},
                   {"data", {{"type", "object"}, {"properties", {{"holding_id", {{"type", "string"}}}}}}}};
  gated["params"] = {{"type", "object"}, {"properties", {{"ssid", {{"type", "string"}}}}}};
  // Marks ssid as a Wi-Fi name, so a token such as WIFI_1 in a call is replaced by the real
  // network name before the built-in runs.
  gated["aliases"] = {{"ssid", "wifi"}};
  auto plain = tovelo_testing::fixture_function("fix.plain", "action");
  plain["undo"] = {{"strategy", "none"}, {"note", "Cannot."}};
  auto admin = tovelo_testing::fixture_script_function("admin.echo", "scripts/admin.zsh", admin_script, "action");
  admin["needs_admin"] = true;
  admin["params"] = {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}};
  auto deep = tovelo_testing::fixture_function("fix.deep", "action");
  deep["undo"] = {{"strategy", "inverse"},
                  {"note", "Back."},
                  {"data", {{"type", "object"}, {"properties", {{"holding_id", {{"type", "string"}}}}}}}};
  auto snap = tovelo_testing::fixture_function("fix.snap", "action");
  // The same undo as fix.deep apart from the strategy, so one test can run both through the same
  // steps.
  snap["undo"] = deep["undo"];
  snap["undo"]["strategy"] = "snapshot";
  c.functions = {names, gated, plain, hold_function(), admin, deep, snap};
  c.scripts = {{"scripts/hold.zsh", hold_script}, {"scripts/admin.zsh", admin_script}};
  return c;
}

// Empty for every outcome other than Ok, so denied and timed out runs fail an ASSERT_TRUE as
// errors do.
std::optional<FunctionOutcome::Ok> ok_of(const FunctionOutcome& o) {
  if (const auto* ok = std::get_if<FunctionOutcome::Ok>(&o.value)) return *ok;
  return std::nullopt;
}
// Gives a marker instead of failing when the outcome is no error. It can thus be used in failure
// messages, and a wrong outcome shows up as an unequal code.
FunctionOutcome::Error error_of(const FunctionOutcome& o) {
  if (const auto* e = std::get_if<FunctionOutcome::Error>(&o.value)) return *e;
  return {"<not an error>", ""};
}

// Runs belong to problem p-1 unless a test says otherwise, which is why rows and undo records are
// compared with that id.
rt::Call call(std::string function, nlohmann::json params = nlohmann::json::object(),
              std::optional<std::string> problem = std::string("p-1")) {
  return rt::Call{"call-1", std::move(function), std::move(problem), std::move(params)};
}

// The signing key and key set that the core, and the helper when there is one, trust.
struct Keys {
  tovelo_tools::SigningKey key;
  std::string key_set;
};
// When the helper's test build is there, the key is read from the folder of its test keys, because
// core and helper must accept the same signature. Otherwise a key made for this run is enough, as
// its own key set goes to the core.
Keys catalog_keys() {
#ifdef TOVELO_HELPER_TESTKEYS_EXE
  const fs::path dir = TOVELO_HELPER_TEST_KEYS_DIR;
  auto key = tovelo_tools::SigningKey::from_secret_file_text(tovelo_testing::read_file(dir / "catalog.secret"));
  if (key) return Keys{*key, tovelo_testing::read_file(dir / "catalog_keyset.json")};
#endif
  auto fresh = tovelo_testing::throwaway_key();
  return Keys{fresh, fresh.key_set()};
}

// The first callback always fails, so this client can't bring up a helper by itself. An admin
// function works just when a test has already started one on the socket.
core::helper_client::HelperClient helper_at(const std::string& socket) {
  core::helper_client::Timing t;
  t.wait_limit = std::chrono::milliseconds(2000);
  t.retry_pause = std::chrono::milliseconds(20);
  return core::helper_client::HelperClient(
      socket, []() -> std::expected<void, std::string> { return std::unexpected(std::string("no daemon here")); },
      [] { return false; }, t, /*own_user_allowed=*/true);
}

class CoreTest : public ::testing::Test {
 protected:
  fs::path db_file() const { return tmp_ / "data" / "tovelo.sqlite"; }
  fs::path builtin_dir() const { return tmp_ / "builtin"; }
  fs::path updates_dir() const { return tmp_ / "data" / "catalog-updates"; }
  std::string socket() const { return (tmp_ / "run" / "helper.sock").string(); }

  // A failed open is reported here and gives a null pointer, so the caller must check the result
  // before using it.
  std::unique_ptr<Core> open_core() {
    Core::Options o;
    o.clock = clock_;
    o.helper = helper_at(socket());
    auto c = Core::open(db_file(), std::move(o));
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return c ? std::move(*c) : nullptr;
  }
  // A core with the fixture built-ins registered, facts detected and the built-in catalog loaded.
  std::unique_ptr<Core> ready_core(GatedUndo** gated = nullptr) {
    auto c = open_core();
    // Built-ins come before the catalog: a catalog naming one that isn't registered is refused on
    // loading.
    c->runtime().register_("probe.names", std::make_unique<NamesCheck>());
    auto g = std::make_unique<GatedUndo>();
    // The runtime takes ownership in the next step, so the pointer handed out is good just as long
    // as the core lives.
    if (gated) *gated = g.get();
    c->runtime().register_("fix.gated", std::move(g));
    c->runtime().register_("fix.plain", std::make_unique<NamesCheck>());
    c->runtime().register_("fix.deep", std::make_unique<DeepAction>());
    c->runtime().register_("fix.snap", std::make_unique<DeepAction>());
    // The filter learns the private names here, before a function can run and return them.
    core_test::FixtureFacts facts;
    core_test::FixtureDevice device;
    c->detect_facts(facts, device);
    // Written once per temporary folder, so a catalog that the test placed itself, or one from an
    // earlier core of the same test, is left alone.
    if (!fs::exists(builtin_dir() / "catalog.json")) tovelo_testing::write_signed_catalog(builtin_dir(), base_catalog(), keys_.key);
    c->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(builtin_dir()), updates_dir(), keys_.key_set);
    return c;
  }
  // Newest row first, as the index checks in the tests assume.
  std::vector<core::activity::ActivityEntry> rows(const Core& c) {
    auto l = core::activity::ActivityLog(c.db()).list(1000);
    EXPECT_TRUE(l);
    return l ? *l : std::vector<core::activity::ActivityEntry>{};
  }

  tovelo_testing::TempDir tmp_;
  // Shared with each core the fixture opens, so advancing it moves the core's time as well.
  std::shared_ptr<storage_test::FakeClock> clock_ = std::make_shared<storage_test::FakeClock>(T0);
  Keys keys_ = catalog_keys();
};

TEST_F(CoreTest, EndToEndOverRealParts) {
#ifndef TOVELO_HELPER_TESTKEYS_EXE
  GTEST_SKIP() << "the admin helper's test build is not part of this tree";
#else
  // The real helper, trusting the same catalog key, on a socket of our own.
  std::vector<std::string> env{"TOVELO_HELPER_PEER_POLICY=dev", "HOME=" + tmp_.path().string()};
  // The socket path is the one that open_core gives to the core's client, which is how the two
  // meet.
  tovelo_helper_testing::HelperProcess helper(TOVELO_HELPER_TESTKEYS_EXE, {"--socket", socket()}, env,
                                              tmp_ / "helper.err", tmp_ / "helper.out");
  // The process starts on its own time, so the test waits for the socket before it goes on, and
  // shows the helper's error output if it never appears.
  ASSERT_TRUE(tovelo_helper_testing::wait_for_socket(socket(), std::chrono::seconds(20)))
      << tovelo_testing::read_file(tmp_ / "helper.err");

  // Has to exist before ready_core, since the lines looked for below are written while facts are
  // detected and the catalog is loaded.
  tovelo_common::log::Capture logs;
  // Built-in catalog, a newer update, and a newer still that needs a built-in this app lacks.
  tovelo_testing::write_signed_catalog(builtin_dir(), base_catalog(), keys_.key);
  auto good = base_catalog();
  good.version = "2";
  good.signed_at = "2026-02-01T00:00:00Z";
  tovelo_testing::write_signed_catalog(updates_dir() / "a-good", good, keys_.key);
  auto lacking = base_catalog();
  lacking.version = "3";
  lacking.signed_at = "2026-03-01T00:00:00Z";
  lacking.functions.push_back(tovelo_testing::fixture_function("net.unregistered"));
  lacking.functions.push_back(tovelo_testing::fixture_function("net.also_missing"));
  tovelo_testing::write_signed_catalog(updates_dir() / "b-lacking", lacking, keys_.key);

  auto core = ready_core();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->device_facts().user_name, "adalove");
  EXPECT_EQ(core->device_facts().serial_number, "C02ZK9XYQ123");
  ASSERT_TRUE(core->device_details());
  EXPECT_EQ(core->device_details()->model, "MacBookPro18,1");
  EXPECT_TRUE(logs.contains(spdlog::level::info, "tovelo_desktop_lib::core",
                            "1 saved Wi-Fi network(s) added to the privacy filter"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "tovelo_desktop_lib::core", "1 printer(s) added to the privacy filter"));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "tovelo_common::catalog_loader",
                            "catalog update b-lacking is not valid: this app lacks built-in net.unregistered, "
                            "net.also_missing"));
  ASSERT_TRUE(core->catalog());
  // Version 3 is the newest but lacks two built-ins, so it is passed over. Of the remaining two,
  // the version 2 update beats the built-in version 1.
  EXPECT_EQ(core->catalog()->catalog.version, "2");
  const auto* loaded = std::get_if<tovelo_common::catalog_loader::CatalogState::Loaded>(&core->catalog_state().value);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->source, "update:a-good");

  // A check built-in: filtered result returned and recorded, no undo record.
  auto check = core->run_function(call("probe.names"), true);
  auto check_ok = ok_of(check.outcome);
  ASSERT_TRUE(check_ok) << error_of(check.outcome).message;
  const std::string shown = check_ok->result.dump();
  EXPECT_THAT(shown, Not(HasSubstr("Adalove-Workbench")));
  EXPECT_THAT(shown, Not(HasSubstr("Lovelace-Garden-5G")));
  // The saved network is replaced by a stable token and not just blanked, so the reader can still
  // refer to it.
  EXPECT_THAT(shown, HasSubstr("WIFI_1"));
  ASSERT_TRUE(check.recorded.activity_id);
  EXPECT_FALSE(check.recorded.undo_id);

  // A zsh action with a holding-folder undo.
  tovelo_testing::write_file(tmp_ / "work" / "file.txt", "keep me");
  const nlohmann::json params{{"path", (tmp_ / "work" / "file.txt").string()}, {"hold", (tmp_ / "hold").string()}};
  auto action = core->run_function(call("fix.hold", params), true);
  auto action_ok = ok_of(action.outcome);
  ASSERT_TRUE(action_ok) << error_of(action.outcome).message;
  EXPECT_EQ(action_ok->result, (nlohmann::json{{"holding_id", "h-1"}, {"moved", 1}}));
  EXPECT_FALSE(fs::exists(tmp_ / "work" / "file.txt"));
  ASSERT_TRUE(action.recorded.undo_id);
  auto record = core::undo::UndoStore(core->db()).get(*action.recorded.undo_id);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->function, "fix.hold");
  EXPECT_EQ((*record)->problem_id, "p-1");
  EXPECT_EQ((*record)->strategy, tovelo_common::catalog::UndoStrategy::HoldingFolder);
  // The clock still stands at T0, so seven days for a holding folder can be checked to the
  // millisecond.
  EXPECT_EQ((*record)->expires_at, T0 + 7 * DAY);
  // The record keeps all parameters and the whole result, including moved. Narrowing to the
  // declared fields happens when the undo runs.
  EXPECT_EQ((*record)->data, (nlohmann::json{{"params", params}, {"result", action_ok->result}}));

  // An admin function through the real helper.
  auto admin = core->run_function(call("admin.echo", {{"name", "Ada"}}), true);
  auto admin_ok = ok_of(admin.outcome);
  ASSERT_TRUE(admin_ok) << error_of(admin.outcome).code << ": " << error_of(admin.outcome).message;
  EXPECT_EQ(admin_ok->result, (nlohmann::json{{"admin", true}, {"name", "Ada"}}));
  EXPECT_FALSE(admin.recorded.undo_id);

  auto log = rows(*core);
  // Three runs, newest first: index 2 is the check, 1 the moved file and 0 the admin call.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].kind, core::activity::ActivityKind::Check);
  EXPECT_EQ(log[2].function, "probe.names");
  EXPECT_EQ(log[2].status, "ok");
  EXPECT_EQ(log[2].detail, check_ok->result);
  EXPECT_EQ(log[2].id, *check.recorded.activity_id);
  EXPECT_EQ(log[1].kind, core::activity::ActivityKind::Action);
  EXPECT_EQ(log[1].title, "Move the File Aside");
  EXPECT_EQ(log[1].undo_id, action.recorded.undo_id);
  EXPECT_EQ(log[1].detail, action_ok->result);
  EXPECT_EQ(log[0].function, "admin.echo");
  EXPECT_EQ(log[0].undo_id, std::nullopt);

  // Undo: the script runs in undo mode with its data, the file comes back, all is marked.
  auto undone = core->undo_change(*action.recorded.undo_id);
  auto undone_ok = ok_of(undone);
  ASSERT_TRUE(undone_ok) << error_of(undone).message;
  // The script got its parameters back with holding_id alone. moved is gone, because the undo data
  // schema doesn't list it.
  EXPECT_EQ(undone_ok->result,
            (nlohmann::json{{"restored", true}, {"data", {{"params", params}, {"result", {{"holding_id", "h-1"}}}}}}));
  EXPECT_EQ(tovelo_testing::read_file(tmp_ / "work" / "file.txt"), "keep me");
  record = core::undo::UndoStore(core->db()).get(*action.recorded.undo_id);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->undone_at, T0);
  log = rows(*core);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, core::activity::ActivityKind::Undo);
  EXPECT_EQ(log[0].title, "Undid: move the file aside");
  EXPECT_EQ(log[0].status, "ok");
  EXPECT_EQ(log[0].undo_id, std::nullopt);
  EXPECT_EQ(log[0].problem_id, "p-1");
  // The new undo row pushed the action from index 1 to 2. It is now marked undone and has lost its
  // undo id, so the log no longer offers the change.
  EXPECT_EQ(log[2].status, "undone");
  EXPECT_EQ(log[2].undo_id, std::nullopt);

  auto again = error_of(core->undo_change(*action.recorded.undo_id));
  EXPECT_EQ(again.code, "undo_unavailable");
  EXPECT_EQ(again.message, "This change can no longer be undone.");
  // An id that never existed has its own code, apart from a record that is used up or expired.
  EXPECT_EQ(error_of(core->undo_change(9999)).code, "unknown_undo");
  EXPECT_EQ(error_of(core->undo_change(9999)).message, "There is nothing to undo.");

  // A holding folder's undo lasts 7 days.
  tovelo_testing::write_file(tmp_ / "work" / "file.txt", "second");
  auto later = core->run_function(call("fix.hold", params), true);
  ASSERT_TRUE(later.recorded.undo_id);
  // Lands exactly on expires_at. The limit is exclusive, so the undo is already refused at this
  // moment.
  clock_->advance(7 * DAY);
  EXPECT_EQ(error_of(core->undo_change(*later.recorded.undo_id)).code, "undo_unavailable");
  // The refused undo must not run the script, so the file stays in the holding folder.
  EXPECT_FALSE(fs::exists(tmp_ / "work" / "file.txt"));

  // Clearing keeps the settings.
  ASSERT_TRUE(core::settings::Settings(core->db()).set_permission(core::settings::PermissionGroup::Cleanup,
                                                                  core::settings::PermissionMode::Auto));
  ASSERT_TRUE(core->clear_local_data());
  EXPECT_TRUE(rows(*core).empty());
  EXPECT_FALSE(*core::undo::UndoStore(core->db()).get(*later.recorded.undo_id));
  EXPECT_EQ(*core::settings::Settings(core->db()).permission(core::settings::PermissionGroup::Cleanup),
            core::settings::PermissionMode::Auto);
  // Aliases go with the rest of the local data, including the one that detection made for the
  // saved network.
  EXPECT_TRUE(*core->aliases().list_kind(core::redact::Kind::Wifi, core::redact::Aliases::Rows::All) ==
              (std::vector<std::pair<std::string, std::string>>{}));
#endif
}

TEST_F(CoreTest, WithoutACatalogEveryRunAnswersNoCatalogInTheCurrentLanguage) {
  auto core = open_core();
  ASSERT_TRUE(core);
  // Not having tried yet and having been refused are separate states. The load of an empty place
  // below moves from the first to the second and leaves a reason.
  EXPECT_TRUE(std::holds_alternative<tovelo_common::catalog_loader::CatalogState::NotLoaded>(core->catalog_state().value));
  core->load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp_ / "nothing"), std::nullopt, keys_.key_set);
  const auto* rejected = std::get_if<tovelo_common::catalog_loader::CatalogState::Rejected>(&core->catalog_state().value);
  ASSERT_NE(rejected, nullptr);
  EXPECT_FALSE(rejected->reason.empty());

  auto run = core->run_function(call("probe.names"), true);
  EXPECT_EQ(error_of(run.outcome).code, "no_catalog");
  EXPECT_EQ(error_of(run.outcome).message, "No valid function catalog is loaded.");
  EXPECT_EQ(run.recorded, core::Recorded{});

  // The language isn't tied to one core, so a leftover "de" would reach later tests. Both answers
  // are collected first, and English is back before they are compared.
  core::language::remember("de");
  const auto de_run = error_of(core->run_function(call("probe.names"), true).outcome);
  const auto de_undo = error_of(core->undo_change(1));
  core::language::remember("en");
  EXPECT_EQ(de_run.code, "no_catalog");
  EXPECT_EQ(de_run.message, core::words::GERMAN[core::words::NO_CATALOG]);
  // Without this, a German table that still held the English sentence would pass.
  EXPECT_NE(de_run.message, "No valid function catalog is loaded.");
  EXPECT_EQ(de_undo.code, "no_catalog");
  EXPECT_EQ(de_undo.message, core::words::GERMAN[core::words::NO_CATALOG]);
  // Without a catalog no function is listed as a check, so this path answers not_a_check where
  // run_function answers no_catalog.
  EXPECT_EQ(error_of(core->run_check_unrecorded(call("probe.names"))).code, "not_a_check");
  EXPECT_TRUE(rows(*core).empty());
}

TEST_F(CoreTest, RefusalsErrorsAndNotRecordedRuns) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  // Not in the catalog: refused, nothing recorded.
  auto unknown = core->run_function(call("no.such"), true);
  EXPECT_EQ(error_of(unknown.outcome).code, "unknown_function");
  // An empty Recorded means neither an activity row nor an undo record was made.
  EXPECT_EQ(unknown.recorded, core::Recorded{});
  // Parameters the schema refuses: recorded as an error of the call as it came.
  auto bad = core->run_function(call("fix.hold", {{"path", 5}}), true);
  EXPECT_EQ(error_of(bad.outcome).code, "bad_params");
  ASSERT_TRUE(bad.recorded.activity_id);
  // A check that fails: its message passes the text filter, row with {code, message}.
  auto failed = core->run_function(call("probe.names", {{"fail", true}}), true);
  const auto e = error_of(failed.outcome);
  EXPECT_EQ(e.code, "probe_failed");
  EXPECT_THAT(e.message, Not(HasSubstr("Adalove-Workbench")));
  auto log = rows(*core);
  // The call of the unknown function left no row, so just the refused parameters and the failed
  // check are here.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, core::activity::ActivityKind::Check);
  EXPECT_EQ(log[0].status, "error");
  // The row holds the filtered message that the caller got, not the built-in's own text.
  EXPECT_EQ(log[0].detail, (nlohmann::json{{"code", "probe_failed"}, {"message", e.message}}));
  EXPECT_EQ(log[0].undo_id, std::nullopt);
  EXPECT_EQ(log[1].kind, core::activity::ActivityKind::Action);
  EXPECT_EQ(log[1].status, "error");
  // An action whose undo strategy is none leaves a row without an undo record.
  auto plain = core->run_function(call("fix.plain"), true);
  ASSERT_TRUE(ok_of(plain.outcome));
  EXPECT_TRUE(plain.recorded.activity_id);
  EXPECT_FALSE(plain.recorded.undo_id);

  // Unrecorded checks: only listed checks run.
  const auto before = rows(*core).size();
  EXPECT_TRUE(ok_of(core->run_check_unrecorded(call("probe.names"))));
  // The parameters are valid for fix.hold, so the refusal can come just from its being an action.
  auto not_check = error_of(core->run_check_unrecorded(call("fix.hold", {{"path", "/x"}, {"hold", "/y"}})));
  EXPECT_EQ(not_check.code, "not_a_check");
  EXPECT_EQ(not_check.message, "fix.hold is not a check");
  EXPECT_EQ(error_of(core->run_check_unrecorded(call("no.such"))).message, "no.such is not a check");
  EXPECT_EQ(rows(*core).size(), before);
}

TEST_F(CoreTest, RedactionFailureLeavesARowWithoutTheUnfilteredResult) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  // Takes the alias table away behind the open core. The function itself still runs, and the
  // failure comes when its result is to be filtered.
  storage_test::Raw(db_file()).exec("DROP TABLE aliases");
  auto run = core->run_function(call("fix.gated"), true);
  const auto e = error_of(run.outcome);
  EXPECT_EQ(e.code, "redaction_failed");
  EXPECT_THAT(e.message, StartsWith("database error: "));
  ASSERT_TRUE(run.recorded.activity_id);
  EXPECT_FALSE(run.recorded.undo_id);
  auto log = rows(*core);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, "error");
  EXPECT_EQ(log[0].detail, (nlohmann::json{{"code", "redaction_failed"}, {"message", e.message}}));
  // g-1 is in the unfiltered result, so finding it here would mean that this result had been
  // stored after all.
  EXPECT_THAT(log[0].detail->dump(), Not(HasSubstr("g-1")));
}

TEST_F(CoreTest, ConcurrentRunsEachGetTheirOwnUndoRecord) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  constexpr int n = 8;
  // Sized beforehand so that each thread writes its own element and the vector never grows under
  // them. The Denied value is a filler that the runs overwrite.
  std::vector<core::RunResult> results(n, core::RunResult{FunctionOutcome{FunctionOutcome::Denied{}}, {}});
  std::vector<nlohmann::json> params(n);
  for (int i = 0; i < n; ++i) {
    const fs::path file = tmp_ / "work" / fmt::format("f{}", i);
    tovelo_testing::write_file(file, "x");
    params[i] = {{"path", file.string()}, {"hold", (tmp_ / fmt::format("hold{}", i)).string()}};
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    // The index is copied because the loop goes on changing it. The rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, i] { results[i] = core->run_function(call("fix.hold", params[i]), true); });
  }
  for (auto& t : threads) t.join();
  std::set<std::int64_t> ids;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(results[i].recorded.undo_id) << i << ": " << error_of(results[i].outcome).message;
    // Two runs given the same id would collapse into one element, and the set would end up smaller
    // than 8.
    ids.insert(*results[i].recorded.undo_id);
    auto rec = core::undo::UndoStore(core->db()).get(*results[i].recorded.undo_id);
    ASSERT_TRUE(rec && *rec);
    // Separate ids aren't enough: the record must also hold the parameters of its own run and not
    // those of a run beside it.
    EXPECT_EQ((*rec)->data["params"], params[i]);
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(n));
}

TEST_F(CoreTest, SecondUndoWhileTheFirstRunsIsUnavailable) {
  GatedUndo* gated = nullptr;
  auto core = ready_core(&gated);
  ASSERT_TRUE(core);
  auto run = core->run_function(call("fix.gated"), true);
  ASSERT_TRUE(run.recorded.undo_id) << error_of(run.outcome).message;
  const std::int64_t id = *run.recorded.undo_id;

  std::optional<FunctionOutcome> first;
  std::thread t([&] { first = core->undo_change(id); });
  {
    // Waits until the first undo is inside the built-in. Starting the second one earlier would
    // leave it open which of the two came first.
    std::unique_lock l(gated->m);
    gated->cv.wait(l, [&] { return gated->entered; });
  }
  // Must be refused before it reaches the built-in. If it got that far it would sleep at the
  // closed gate, and this thread could never open it.
  auto second = error_of(core->undo_change(id));
  EXPECT_EQ(second.code, "undo_unavailable");
  EXPECT_EQ(second.message, "This change can no longer be undone.");
  {
    // Set under the mutex, so the change can't fall between the waiting thread's test of released
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard l(gated->m);
    gated->released = true;
  }
  gated->cv.notify_all();
  // The thread writes first, so it may be read just after the join.
  t.join();
  ASSERT_TRUE(first && ok_of(*first));
  EXPECT_EQ(ok_of(*first)->result, (nlohmann::json{{"undid", {{"holding_id", "g-1"}}}}));
  EXPECT_EQ(gated->undos.load(), 1);
  EXPECT_EQ(error_of(core->undo_change(id)).code, "undo_unavailable");
}

TEST_F(CoreTest, AliasInParametersIsRealInTheUndoDataAndHiddenInTheResult) {
  GatedUndo* gated = nullptr;
  auto core = ready_core(&gated);
  ASSERT_TRUE(core);
  // Opens the gate in advance, because the undo at the end runs on this same thread. No other
  // thread uses the object yet, so no lock is taken.
  gated->released = true;
  auto run = core->run_function(call("fix.gated", {{"ssid", "WIFI_1"}}), true);
  auto ok = ok_of(run.outcome);
  ASSERT_TRUE(ok) << error_of(run.outcome).message;
  // The built-in was given Lovelace-Garden-5G and wrote "forgot Lovelace-Garden-5G". The filter
  // turned the name back into WIFI_1 on the way out.
  EXPECT_EQ(ok->result, (nlohmann::json{{"holding_id", "g-1"}, {"note", "forgot WIFI_1"}}));
  ASSERT_TRUE(run.recorded.undo_id);
  auto rec = core::undo::UndoStore(core->db()).get(*run.recorded.undo_id);
  ASSERT_TRUE(rec && *rec);
  // The parameters keep the real name, since an undo has to act on the real network. The result is
  // stored in its filtered form.
  EXPECT_EQ((*rec)->data, (nlohmann::json{{"params", {{"ssid", "Lovelace-Garden-5G"}}}, {"result", ok->result}}));
  EXPECT_EQ(rows(*core)[0].detail, ok->result);
  // A token that names nothing here is refused before anything runs.
  EXPECT_EQ(error_of(core->run_function(call("fix.gated", {{"ssid", "WIFI_7"}}), false).outcome).code, "bad_params");

  auto undone = core->undo_change(*run.recorded.undo_id);
  ASSERT_TRUE(ok_of(undone)) << error_of(undone).message;
  EXPECT_EQ(ok_of(undone)->result, (nlohmann::json{{"undid", {{"holding_id", "g-1"}}}}));
}

TEST_F(CoreTest, NothingIsStoredThatCannotBeReadBack) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  // The undo record keeps the result one level down, so 127 levels is the deepest that is kept.
  struct Case {
    int levels;
    bool kept;
  };
  // The stored record is an object around the result, so 127 levels become 128, which can still be
  // read. 128 become 129 and are refused, although the result alone is no deeper than 128.
  for (const Case c : {Case{127, true}, Case{128, false}, Case{129, false}}) {
    SCOPED_TRACE(c.levels);
    auto run = core->run_function(call("fix.deep", {{"levels", c.levels}}), true);
    ASSERT_TRUE(run.recorded.activity_id);
    // Reads the whole list in every round, because one row that can't be parsed would make the
    // list fail and hide the others as well.
    auto listed = core::activity::ActivityLog(core->db()).list(1000);
    ASSERT_TRUE(listed) << listed.error().text();
    if (!c.kept) {
      // The refusal is given to the caller as a bad result and recorded as an error, with no undo
      // offered for it.
      EXPECT_EQ(error_of(run.outcome), (FunctionOutcome::Error{"bad_result", "The function did not return a JSON object."}));
      EXPECT_FALSE(run.recorded.undo_id);
      EXPECT_EQ((*listed)[0].status, "error");
      continue;
    }
    ASSERT_TRUE(ok_of(run.outcome)) << error_of(run.outcome).message;
    EXPECT_EQ((*listed)[0].detail, nested(c.levels));
    ASSERT_TRUE(run.recorded.undo_id);
    auto rec = core::undo::UndoStore(core->db()).get(*run.recorded.undo_id);
    ASSERT_TRUE(rec && *rec) << (rec ? "" : rec.error().text());
    EXPECT_EQ((*rec)->data["result"], nested(c.levels));
    auto undone = core->undo_change(*run.recorded.undo_id);
    EXPECT_TRUE(ok_of(undone)) << error_of(undone).message;
  }
  auto listed = core::activity::ActivityLog(core->db()).list(1000);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 4u);  // three runs and one undo
}

TEST_F(CoreTest, InverseAndSnapshotUndoLastThirtyDays) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  // fix.deep has the inverse strategy and fix.snap the snapshot one; both are to last equally
  // long.
  for (const char* function : {"fix.deep", "fix.snap"}) {
    SCOPED_TRACE(function);
    // Two records made at the same moment: one is undone a millisecond before the limit, the other
    // is tried exactly on it.
    auto kept = core->run_function(call(function), true);
    auto lapsed = core->run_function(call(function), true);
    ASSERT_TRUE(kept.recorded.undo_id && lapsed.recorded.undo_id) << error_of(kept.outcome).message;
    auto rec = core::undo::UndoStore(core->db()).get(*kept.recorded.undo_id);
    ASSERT_TRUE(rec && *rec);
    // Taken from the clock and not from T0, since the first round has already moved it on by 30
    // days.
    EXPECT_EQ((*rec)->expires_at, clock_->wall_ms() + 30 * DAY);
    clock_->advance(30 * DAY - 1);
    auto undone = core->undo_change(*kept.recorded.undo_id);
    EXPECT_TRUE(ok_of(undone)) << error_of(undone).code << ": " << error_of(undone).message;
    clock_->advance(1);
    EXPECT_EQ(error_of(core->undo_change(*lapsed.recorded.undo_id)).code, "undo_unavailable");
  }
}

TEST_F(CoreTest, AFailedUndoMarksNothing) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  // The run ignores fail_undo and succeeds. The flag is kept with the parameters and takes effect
  // when the undo reads it.
  auto run = core->run_function(call("fix.deep", {{"fail_undo", true}}), true);
  ASSERT_TRUE(run.recorded.undo_id) << error_of(run.outcome).message;
  const auto before = rows(*core);
  auto undone = core->undo_change(*run.recorded.undo_id);
  EXPECT_EQ(error_of(undone), (FunctionOutcome::Error{"undo_failed", "could not put it back"}));
  auto rec = core::undo::UndoStore(core->db()).get(*run.recorded.undo_id);
  ASSERT_TRUE(rec && *rec);
  EXPECT_FALSE((*rec)->undone_at);
  // The failed attempt must give the record back, so that the user can try again.
  EXPECT_TRUE(*core::undo::UndoStore(core->db()).available(*run.recorded.undo_id));
  const auto after = rows(*core);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].status, "ok");
  // The action row keeps its status and its undo id, and no row is added for the attempt.
  EXPECT_EQ(after[0].undo_id, run.recorded.undo_id);
}

TEST_F(CoreTest, DeniedAndTimedOutRunsLeaveRowsWithoutDetail) {
  auto core = ready_core();
  ASSERT_TRUE(core);
  const auto& functions = core->catalog()->catalog.functions;
  struct Case {
    FunctionOutcome outcome;
    const char* status;
  };
  for (const auto& c : {Case{FunctionOutcome{FunctionOutcome::Denied{}}, "denied"},
                        Case{FunctionOutcome{FunctionOutcome::Timeout{}}, "timeout"}}) {
    SCOPED_TRACE(c.status);
    // Hands the outcome straight to the recording step, because none of the fixture functions ends
    // as denied or timed out.
    auto rec = core->record_outcome(functions, call("fix.deep"), c.outcome);
    ASSERT_TRUE(rec.activity_id);
    EXPECT_FALSE(rec.undo_id);
    auto row = rows(*core)[0];
    EXPECT_EQ(row.id, *rec.activity_id);
    EXPECT_EQ(row.kind, core::activity::ActivityKind::Action);
    EXPECT_EQ(row.status, c.status);
    // Neither outcome carries a result or an error, so there is nothing to put in the detail.
    EXPECT_EQ(row.detail, std::nullopt);
    EXPECT_EQ(row.problem_id, "p-1");
  }
}

TEST_F(CoreTest, UndoOfAFunctionTheCatalogNoLongerListsIsRefused) {
  std::int64_t id = 0;
  {
    // Closed at the end of this block, so the second core finds the undo record in the database
    // file and not in memory.
    auto core = ready_core();
    ASSERT_TRUE(core);
    auto run = core->run_function(call("fix.gated"), true);
    ASSERT_TRUE(run.recorded.undo_id);
    id = *run.recorded.undo_id;
  }
  auto next = base_catalog();
  next.version = "2";
  next.signed_at = "2026-05-01T00:00:00Z";
  // The position depends on the order in base_catalog.
  next.functions.erase(next.functions.begin() + 1);  // fix.gated
  tovelo_testing::write_signed_catalog(updates_dir() / "next", next, keys_.key);
  // fix.gated is registered as a built-in here too, so the refusal below can come just from the
  // catalog that no longer lists it.
  auto core = ready_core();
  ASSERT_TRUE(core);
  ASSERT_EQ(core->catalog()->catalog.version, "2");
  EXPECT_EQ(error_of(core->undo_change(id)).code, "unknown_function");
  auto rec = core::undo::UndoStore(core->db()).get(id);
  ASSERT_TRUE(rec && *rec);
  // A refused undo leaves the record unused.
  EXPECT_FALSE((*rec)->undone_at);
}

TEST(CoreDataDirTest, FollowsTheXdgConvention) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Copied into strings, because the pointers from getenv may not survive the setenv calls that
  // follow.
  const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", "/home/ada", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(core::data_dir(), fs::path("/xdg/data/app.tovelo.desktop"));
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  // A relative XDG_DATA_HOME is ignored, as if it weren't set, and the folder under HOME is used.
  EXPECT_EQ(core::data_dir(), fs::path("/home/ada/.local/share/app.tovelo.desktop"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(core::data_dir(), fs::path("/home/ada/.local/share/app.tovelo.desktop"));
  // No else is needed here: the variable was just unset, which is right if it was unset at the
  // start.
  if (saved_xdg) ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  else ::unsetenv("HOME");

  tovelo_testing::TempDir res;
  // The resource folder has no catalog yet, so the one in the source tree is used. As soon as
  // catalog/catalog.json exists there, it takes precedence.
  EXPECT_EQ(core::builtin_catalog_source(res.path()).catalog_dir, fs::path(tovelo_common::build_config::source_catalog_dir));
  tovelo_testing::write_file(res / "catalog" / "catalog.json", "{}");
  EXPECT_EQ(core::builtin_catalog_source(res.path()).catalog_dir, res / "catalog");
}

}  // namespace

#ifdef TOVELO_RUN_FUNCTION_BIN
namespace {

TEST(CoreCliTest, RunsOneFunctionAndPrintsItsOutcome) {
  tovelo_testing::TempDir tmp;
  auto key = tovelo_testing::throwaway_key();
  tovelo_testing::FixtureCatalog c;
  // After C++ unescaping, the script prints a JSON object whose n is the parameter, so the output
  // proves that the argument got through.
  const std::string script = "print -r -- \"{\\\"n\\\":\\\"$TVL_PARAM_N\\\"}\"\n";
  auto f = tovelo_testing::fixture_script_function("demo.echo", "scripts/echo.zsh", script, "check");
  f["params"] = {{"type", "object"}, {"properties", {{"n", {{"type", "string"}}}}}};
  c.functions = {f};
  c.scripts = {{"scripts/echo.zsh", script}};
  tovelo_testing::write_signed_catalog(tmp / "catalog", c, key);

  // Runs the program with the same data folder and catalog each time, so the calls add to one
  // database. HOME is the temporary folder, and logging is off.
  auto run = [&](std::vector<std::string> args) {
    tovelo_common::process::Options o;
    o.program = TOVELO_RUN_FUNCTION_BIN;
    o.args = {"--data", (tmp / "data").string(), "--catalog", (tmp / "catalog").string(), "--key-set", key.key_set()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"HOME", tmp.path().string()}, {"TOVELO_LOG", "off"}};
    o.time_limit = std::chrono::seconds(60);
    auto r = tovelo_common::process::run(o);
    EXPECT_TRUE(r);
    return r ? *r : tovelo_common::process::Result{};
  };

  auto ok = run({"demo.echo", R"({"n":"5"})"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  // Compared just up to duration_ms, whose value differs from run to run.
  EXPECT_THAT(ok.out, StartsWith(R"({"status":"ok","result":{"n":"5"},"duration_ms":)"));
  auto unknown = run({"no.such"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "{\"status\":\"error\",\"code\":\"unknown_function\",\"message\":\"no.such is not in the catalog.\"}\n");
  // Parameters that aren't a JSON object are a usage error: exit code 2 and nothing on standard
  // output. A function that fails exits with 1 and still prints its outcome as JSON.
  auto bad = run({"demo.echo", "[1]"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");

  // The check was recorded in the data folder's database.
  auto db = core::db::Db::open(tmp / "data" / "tovelo.sqlite");
  ASSERT_TRUE(db);
  auto rows = core::activity::ActivityLog(*db).list(10);
  ASSERT_TRUE(rows);
  // Three calls were made, but the unknown function and the malformed parameters left no row.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].function, "demo.echo");
}

}  // namespace
#endif
