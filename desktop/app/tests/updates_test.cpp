/*
 * Takes the self-updater from the version check to the swapped app folder, against a local HTTP
 * service and signing keys made on the spot. The fixture lays out a small installed app at 0.4.4;
 * publish puts an archive and its signed release record on the service, and update_check or
 * update_install fetches them through a curl client. Outcomes are read from the returned text and
 * from disk, by running the installed program and listing what lies beside its folder. Installs
 * share the process-wide INSTALLING flag, so the install tests also check that it is down again
 * afterwards. Version, date and folder rules are tested without the service.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/core/app_core/core.hpp"
#include "app/core/settings/settings.hpp"
#include "app/shell/archive.hpp"
#include "app/shell/minisign.hpp"
#include "app/shell/updates.hpp"
#include "common/encoding/base64.hpp"
#include "testing/release_fixtures.hpp"
#include "testing/service_double/service_double.hpp"
#include "testing/support.hpp"

namespace fs = std::filesystem;
namespace su = shell::updates;
using tovelo_testing::TarEntry;
using tovelo_testing::TempDir;
using tovelo_testing::UpdateApi;

namespace {

// Has to equal the configured endpoint once filled in with the target and architecture of SetUp
// and the running version; otherwise the published record would never be asked for.
const std::string release_path = "/api/updates/linux/x86_64/0.4.4";

// Members are destroyed in reverse order, so core lets go of its database before dir, the folder
// holding it, goes away.
struct UpdatesTest : ::testing::Test {
  tovelo_testing::ServiceDouble service{{.tls = false}};
  TempDir dir;
  tovelo_testing::MinisignKey key = tovelo_testing::MinisignKey::generate();
  su::UpdaterConfig config;
  std::unique_ptr<core::http::HttpGet> client;
  std::shared_ptr<core::Core> core;

  void SetUp() override {
    config.endpoint = service.base_url() + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
    config.pubkey = key.public_key_config();
    config.target = "linux";
    config.arch = "x86_64";
    // This folder is what an install replaces as a whole; program is a path inside it, both in the
    // old app and in the new one.
    config.app_dir = dir / "apps/Tovelo";
    config.program = "bin/tovelo-desktop";
    config.http.timeout = std::chrono::seconds(20);
    // Needed because the service runs without TLS. It has to be set before the client is made from
    // these settings.
    config.http.allow_loopback_http = true;
    client = core::http::make_curl_get(config.http);
    fs::create_directories(dir / "apps/Tovelo/bin");
    tovelo_testing::write_file(dir / "apps/Tovelo/bin/tovelo-desktop", "#!/bin/sh\necho 0.4.4\n");
    // The script is started directly, which needs the execute right.
    fs::permissions(dir / "apps/Tovelo/bin/tovelo-desktop", fs::perms::owner_all);
    // In no release archive, so it tells a swapped folder from one that was merely unpacked over.
    tovelo_testing::write_file(dir / "apps/Tovelo/old-only.txt", "old");
    auto opened = core::Core::open(dir / "tovelo.sqlite");
    ASSERT_TRUE(opened);
    core = std::move(*opened);
  }

  // An entry is its name, tar type, content, link target and mode. Type '5' is a folder and '0' a
  // plain file; further down '1' is a hard link, '2' a symbolic link, '3' a device and '6' a fifo.
  static std::vector<TarEntry> app_entries(const std::string& version) {
    return {{"./", '5', "", "", 0755},
            {"./bin/tovelo-desktop", '0', "#!/bin/sh\necho " + version + "\n", "", 0755},
            {"./lib/data.txt", '0', "data", "", 0644}};
  }
  // Publishes a release record whose archive is signed with `signer` and this trusted comment.
  void publish(const std::string& version, const std::string& archive, const std::string& signed_archive,
               const tovelo_testing::MinisignKey& signer, std::string comment = {}) {
    // The trusted comment names the version, because an install compares it with the version in
    // the record.
    if (comment.empty()) comment = "timestamp:1741079100 file:tovelo.tar.gz version:" + version;
    // The service hands out archive while the signature below covers signed_archive. Giving two
    // different ones stages a download that was changed after signing.
    api().put("/releases/tovelo.tar.gz", archive);
    api().put_json(release_path, {{"version", version},
                                  {"notes", "Fixes"},
                                  {"pub_date", "2025-03-04T09:05:00Z"},
                                  {"url", service.base_url() + "/releases/tovelo.tar.gz"},
                                  {"signature", tovelo_common::encoding::base64_encode(signer.sign(signed_archive, comment))}});
  }
  // The honest release: the served archive is the signed one, and the signer is the key in the
  // settings.
  void publish(const std::string& version) {
    const auto a = tovelo_testing::tar_gz(app_entries(version));
    publish(version, a, a, key);
  }
  UpdateApi& api() { return service.updates(); }
  // The last argument receives the program to start. Here it only notes the path, so no new app is
  // launched from within the test.
  std::expected<void, std::string> install(std::vector<fs::path>* restarted = nullptr) {
    return su::update_install(core.get(), config, *client, [restarted](const fs::path& p) {
      if (restarted) restarted->push_back(p);
      return std::string();
    });
  }
  // Lists the names next to the app folder, where a staging or backup folder left behind by an
  // install would show up.
  std::set<std::string> beside() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir / "apps")) out.insert(e.path().filename().string());
    return out;
  }
  // Collects what the program prints. If it cannot be started the result is empty, which matches
  // none of the expected versions.
  static std::string run(const fs::path& program) {
    std::string out;
    if (FILE* p = ::popen(program.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  }
};

}  // namespace

TEST(UpdatesRules, VersionsDatesAndTheEndpoint) {
  struct Order {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  // Numbers compare as numbers, so 0.4.10 is above 0.4.9 and rc.2 below rc.10. A pre-release ranks
  // below its release, a word above a number, and a longer pre-release above its own beginning.
  // The last row shows that build metadata counts too, which the SemVer precedence rules leave
  // out.
  for (const Order& o : {Order{"0.5.0", "0.4.4", std::strong_ordering::greater},
                         Order{"0.4.4", "0.4.4", std::strong_ordering::equal},
                         Order{"0.4.10", "0.4.9", std::strong_ordering::greater},
                         Order{"0.5.0-rc.1", "0.5.0", std::strong_ordering::less},
                         Order{"0.5.0-rc.2", "0.5.0-rc.10", std::strong_ordering::less},
                         Order{"0.5.0-alpha", "0.5.0-1", std::strong_ordering::greater},
                         Order{"0.5.0-rc", "0.5.0-rc.1", std::strong_ordering::less},
                         Order{"0.5.0+b", "0.5.0+a", std::strong_ordering::greater}}) {
    EXPECT_EQ(su::compare_semver(o.a, o.b), o.want) << o.a << " vs " << o.b;
  }
  // In turn: a missing part, a leading zero, an empty pre-release, a leading zero in a numeric
  // pre-release, a prefix letter, and empty build metadata. Each gives no ordering at all, rather
  // than a low one.
  for (auto bad : {"0.5", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0+"}) {
    EXPECT_FALSE(su::compare_semver(bad, "0.4.4")) << bad;
  }
  struct Date {
    const char* in;
    std::optional<std::string> want;
  };
  // The hour loses its leading zero (09 becomes 9, 00 becomes 0), the fraction its trailing zeros
  // but never its last digit (.250 becomes .25, .000 becomes .0), and the offset gains seconds. A
  // text without a time of day is no date.
  for (const Date& d : {Date{"2025-03-04T09:05:00Z", "2025-03-04 9:05:00.0 +00:00:00"},
                        Date{"2025-03-04T19:05:07.250Z", "2025-03-04 19:05:07.25 +00:00:00"},
                        Date{"2025-03-04T00:00:00.000+02:30", "2025-03-04 0:00:00.0 +02:30:00"},
                        Date{"2025-03-04T09:05:00-05:00", "2025-03-04 9:05:00.0 -05:00:00"},
                        Date{"2025-03-04", std::nullopt}, Date{"yesterday", std::nullopt}}) {
    EXPECT_EQ(su::date_text(d.in), d.want) << d.in;
  }
  su::UpdaterConfig c;
  c.endpoint = "https://other.example/api/updates/{{target}}/{{arch}}/{{current_version}}";
  c.target = "darwin";
  c.arch = "aarch64";
  // The settings above hold no version, yet 0.4.4 is filled in: it is the running one.
  EXPECT_EQ(su::endpoint_url(c), "https://other.example/api/updates/darwin/aarch64/0.4.4");
  // The configuration's key: 152 characters of base64.
  EXPECT_EQ(tovelo_testing::MinisignKey::generate().public_key_config().size(), 152u);
}

TEST_F(UpdatesTest, CheckAnswersNullOrTheUpdateRecord) {
  // With no release published the service answers without a body, and that counts as no update,
  // not as an error.
  EXPECT_EQ(su::update_check(config, *client).value(), "null");  // 204
  ASSERT_EQ(service.requests_to(release_path).size(), 1u);
  // The same version, an older one, and a pre-release of the running one, which ranks below it:
  // none is an update.
  for (auto v : {"0.4.4", "0.4.3", "0.4.4-rc.1"}) {
    publish(v);
    EXPECT_EQ(su::update_check(config, *client).value(), "null") << v;
  }
  publish("0.5.0");
  // The url and the signature stay out of the answer, which carries only what there is to show.
  EXPECT_EQ(su::update_check(config, *client).value(),
            R"({"version":"0.5.0","notes":"Fixes","date":"2025-03-04 9:05:00.0 +00:00:00"})");
  // Notes and date may be missing and then become null. The check goes by the record alone; the
  // archive and its signature come into play when installing.
  api().put_json(release_path, {{"version", "0.5.0"}, {"url", "https://x/y"}, {"signature", "s"}});
  EXPECT_EQ(su::update_check(config, *client).value(), R"({"version":"0.5.0","notes":null,"date":null})");
  // The record from above is still in place, but the fault is answered instead of it.
  api().fault(release_path, {.status = 500});
  EXPECT_EQ(su::update_check(config, *client).error(), service.base_url() + release_path + ": status 500 Internal Server Error");
}

TEST_F(UpdatesTest, InstallSwapsTheAppAndStartsTheNewProgram) {
  publish("0.5.0");
  std::vector<fs::path> restarted;
  auto r = install(&restarted);
  ASSERT_TRUE(r) << r.error();
  // The path is the one the old program had: the new app takes over the place of the old.
  ASSERT_EQ(restarted, (std::vector<fs::path>{dir / "apps/Tovelo/bin/tovelo-desktop"}));
  EXPECT_EQ(run(restarted[0]), "0.5.0\n");
  EXPECT_FALSE(fs::exists(dir / "apps/Tovelo/old-only.txt"));
  EXPECT_EQ(tovelo_testing::read_file(dir / "apps/Tovelo/lib/data.txt"), "data");
  // After the swap neither the old folder nor a staging folder may be left over.
  EXPECT_EQ(beside(), (std::set<std::string>{"Tovelo"}));
  EXPECT_FALSE(su::INSTALLING.load());
  EXPECT_TRUE(core::settings::show_next_start(core->db()));
}

TEST_F(UpdatesTest, InstallRefusesWhatIsNotANewerGenuineSafeRelease) {
  const auto good = tovelo_testing::tar_gz(app_entries("0.5.0"));
  auto tampered = good;
  // One flipped bit in the middle, while the signature stays that of the untouched archive.
  tampered[tampered.size() / 2] ^= 0x01;
  const auto other = tovelo_testing::MinisignKey::generate();
  // Adds entries to an otherwise complete release. Since each such archive is signed as it is, the
  // signature holds and only the entry itself can be the reason for refusal.
  auto with = [&](std::vector<TarEntry> extra) {
    auto e = app_entries("0.5.0");
    e.insert(e.end(), extra.begin(), extra.end());
    return tovelo_testing::tar_gz(e);
  };
  // The setup is a function, run right before its own install, because the cases share one service
  // and each overwrites the record of the one before.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"tampered archive", [&] { publish("0.5.0", tampered, good, key); }, "the release signature does not match the archive"},
      {"wrong key", [&] { publish("0.5.0", good, good, other); },
       "the release was signed with key " + shell::minisign::key_id_text(other.key_id) + ", not with the updater's key " +
           shell::minisign::key_id_text(key.key_id)},
      {"older signed archive offered as newer", [&] { publish("0.5.0", good, good, key, "version:0.3.0"); },
       "the release signature does not vouch for version 0.5.0"},
      {"older release", [&] { publish("0.4.0"); }, "This is already the newest version."},
      {"changed trusted comment",
       [&] {
         // Both versions have 13 characters, so the signature file keeps its shape. The new
         // comment would vouch for 0.5.0, so only the signature over the comment itself can give
         // the change away.
         auto sig = key.sign(good, "version:0.4.0");
         sig.replace(sig.find("version:0.4.0"), 13, "version:0.5.0");
         api().put("/releases/tovelo.tar.gz", good);
         api().put_json(release_path, {{"version", "0.5.0"},
                                       {"url", service.base_url() + "/releases/tovelo.tar.gz"},
                                       {"signature", tovelo_common::encoding::base64_encode(sig)}});
       },
       "the release signature's trusted comment was changed"},
      {"archive over plain http elsewhere",
       [&] {
         publish("0.5.0");
         // Takes the record just published and changes its address only; everything else stays as
         // in a good release.
         auto rec = nlohmann::json::parse(service.updates().handle({"GET", release_path, release_path, {}, "", 0})->body);
         // The settings allow plain http for loopback alone, so this host is turned away by its
         // scheme before it is looked up.
         rec["url"] = "http://example.invalid/tovelo.tar.gz";
         api().put_json(release_path, rec);
       },
       "http://example.invalid/tovelo.tar.gz: only https addresses are fetched"},
      {"absolute entry", [&] { auto a = with({{"/etc/evil", '0', "x"}}); publish("0.5.0", a, a, key); },
       "archive entry /etc/evil has an absolute path"},
      {"dot-dot entry", [&] { auto a = with({{"lib/../../evil", '0', "x"}}); publish("0.5.0", a, a, key); },
       "archive entry lib/../../evil holds \"..\""},
      {"link out", [&] { auto a = with({{"lib/out", '2', "", "../../evil"}}); publish("0.5.0", a, a, key); },
       "archive entry lib/out links out of the staging folder"},
      {"absolute link", [&] { auto a = with({{"lib/abs", '2', "", "/etc"}}); publish("0.5.0", a, a, key); },
       "archive entry lib/abs links out of the staging folder"},
      {"link through a link",
       [&] {
         // Read as text, lib/here/../.. ends at the staging folder and looks harmless. But here
         // points to lib itself, so following it leads from lib up twice, out of the staging
         // folder. That is why passing through another link is refused as such.
         auto a = with({{"lib/here", '2', "", "."}, {"lib/up", '2', "", "here/../.."}});
         publish("0.5.0", a, a, key);
       },
       "archive entry lib/up links through another link"},
      {"written through a link",
       [&] { auto a = with({{"lib/sub", '2', "", "."}, {"lib/sub/x", '0', "x"}}); publish("0.5.0", a, a, key); },
       "archive entry lib/sub/x lies below a link"},
      {"device", [&] { auto a = with({{"lib/tty", '3'}}); publish("0.5.0", a, a, key); },
       "archive entry lib/tty is a device or special file"},
      {"fifo", [&] { auto a = with({{"lib/pipe", '6'}}); publish("0.5.0", a, a, key); },
       "archive entry lib/pipe is a device or special file"},
      {"hard link", [&] { auto a = with({{"lib/hard", '1', "", "lib/data.txt"}}); publish("0.5.0", a, a, key); },
       "archive entry lib/hard is a hard link"},
      {"no program", [&] { auto a = tovelo_testing::tar_gz({{"readme", '0', "x"}}); publish("0.5.0", a, a, key); },
       "the release does not hold bin/tovelo-desktop"},
  };
  for (const auto& c : cases) {
    api().clear_faults();
    c.arrange();
    auto r = install();
    // Has to stop the test, since error() may only be read from a failed result.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    // The old program must still be there and run: a refused release changes nothing in the app
    // folder.
    EXPECT_EQ(run(dir / "apps/Tovelo/bin/tovelo-desktop"), "0.4.4\n") << c.name;
    EXPECT_EQ(beside(), (std::set<std::string>{"Tovelo"})) << c.name;
    // Admitted again at once.
    EXPECT_FALSE(su::INSTALLING.load()) << c.name;
  }
  // A key that is not a minisign key is refused before anything is fetched.
  config.pubkey = "bm90IGEga2V5";
  // A good release is on offer, so the key is the only thing left to object to.
  publish("0.5.0");
  EXPECT_EQ(install().error(), "the updater's public key is not a minisign key");
}

TEST_F(UpdatesTest, ASecondInstallAtOnceIsRefusedWhileTheFirstGoesOn) {
  publish("0.5.0");
  std::promise<void> release;
  // The archive request stays unanswered until release is set, which keeps the first install in
  // the middle of its download.
  service.hold("GET", "/releases/tovelo.tar.gz", release.get_future().share());
  std::vector<fs::path> restarted;
  // restarted is declared before first on purpose: the future waits for its thread when destroyed,
  // and that thread writes to restarted.
  auto first = std::async(std::launch::async, [&] { return install(&restarted); });
  // The release record and the archive make two requests. Once both are in, the first install has
  // been admitted and is waiting for its download.
  ASSERT_TRUE(service.wait_for_requests(2, std::chrono::seconds(30)));
  // The first install is stuck in its download and cannot store the wish now, so a true below
  // comes from the second call. Even a refused install stores it.
  ASSERT_TRUE(core::settings::set_flag(core->db(), core::settings::key_open_at_login_show_next_start, false));
  auto second = install();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An update is already being installed.");
  EXPECT_TRUE(core::settings::show_next_start(core->db()));
  // Has to come before first.get(), which waits for the download held until now.
  release.set_value();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(restarted.size(), 1u);
  EXPECT_FALSE(su::INSTALLING.load());
}

// The whole app folder is swapped by an update, so only a folder of the app's own may be.
TEST(UpdaterFolderTest, OnlyAFolderOfTheAppsOwnIsReplaced) {
  struct Case {
    std::vector<std::string> files;
    bool own;
  };
  // The helper may lie beside the program or be missing, but a single foreign file makes the
  // folder shared. With bash in it, for example, the swap would take other programs away. The last
  // file of each row decides and is named on failure.
  for (const Case& c : std::vector<Case>{
           {{"tovelo-desktop"}, true},
           {{"tovelo-desktop", "tovelo-helper"}, true},
           {{"tovelo-desktop", "tovelo-helper", "bash"}, false},
           {{"tovelo-desktop", "README"}, false},
       }) {
    // A new folder for each row, or files of the row before would count as well.
    tovelo_testing::TempDir dir;
    for (const auto& f : c.files) std::ofstream(dir.path() / f) << "x";
    EXPECT_EQ(su::holds_only_the_app(dir.path(), "tovelo-desktop"), c.own) << c.files.back();
  }
}
