/*
 * Tests how an offered catalog is fetched, checked against its signature and installed in a folder
 * of its own under the update directory. The fixture signs a catalog with a throwaway key, puts
 * its files and an offer on a local service double, and calls download_offer, which asks for the
 * offer, the catalog, the signature and then the scripts. One level up, check_task makes one
 * attempt per announced version and leaves the outcome in LAST(), which status also reports. The
 * rules for offers, script paths, folder names and pruning are tested without requests, and a fake
 * client records the size cap of each request.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_core/core.hpp"
#include "app/core/catalog_updates/catalog_updates.hpp"
#include "app/core/settings/settings.hpp"
#include "app/tests/download_support.hpp"
#include "common/log/log.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/service_double/service_double.hpp"
#include "testing/support.hpp"

namespace fs = std::filesystem;
namespace cu = core::catalog_updates;
using tovelo_testing::FixtureCatalog;
using tovelo_testing::TempDir;
using tovelo_testing::UpdateApi;

namespace {

// publish signs with key and inputs() hands the same key's key_set to the downloader, so
// signatures verify unless a test changes the bytes afterwards. The signed originals go to staging
// and the installed folders to data, so entries() does not see the originals.
struct CatalogDownloadTest : ::testing::Test {
  tovelo_testing::ServiceDouble service{{.tls = false}};
  TempDir data;
  TempDir staging;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();
  std::unique_ptr<core::http::HttpGet> client =
      core::http::make_curl_get(download_test::loopback_options());
  UpdateApi& api() { return service.updates(); }
  fs::path updates() const { return data / "catalog-updates"; }

  // The default version and time are both newer than what inputs() reports as in use ("1", signed
  // 2026-01-01), so this catalog is wanted as it stands. Both functions name the same script path,
  // so scripts holds a single file.
  static FixtureCatalog offered(std::string version = "2") {
    FixtureCatalog c;
    c.version = std::move(version);
    c.signed_at = "2026-02-01T00:00:00Z";
    c.functions.push_back(tovelo_testing::fixture_script_function("net.ping", "functions/net/ping.sh", "echo ping"));
    c.functions.push_back(tovelo_testing::fixture_script_function("net.ping2", "functions/net/ping.sh", "echo ping"));
    c.scripts["functions/net/ping.sh"] = "echo ping";
    return c;
  }
  // Signs the catalog and puts its files and the offer on the double.
  void publish(const FixtureCatalog& c, std::optional<nlohmann::json> offer = std::nullopt) {
    // The counter gives every call a new folder (c1, c2, ...), so files of an earlier catalog
    // cannot mix with this one.
    const fs::path dir = staging / ("c" + std::to_string(++published_));
    tovelo_testing::write_signed_catalog(dir, c, key);
    api().put("/files/catalog.json", tovelo_testing::read_file(dir / "catalog.json"));
    api().put("/files/catalog.sig.json", tovelo_testing::read_file(dir / "catalog.sig.json"));
    for (const auto& [path, bytes] : c.scripts) api().put("/files/" + path, bytes);
    // Without an explicit offer, the offer repeats the catalog's own version and time. Passing one
    // lets a test announce something other than what was signed.
    api().put_json(UpdateApi::CATALOG_OFFER, offer ? *offer : nlohmann::json{{"version", c.version}, {"signed_at", c.signed_at}});
  }
  cu::Inputs inputs() const {
    cu::Inputs in;
    // The extra slashes must be dropped by the downloader: the expected error texts have a single
    // slash between the base address and the path.
    in.base = service.base_url() + "//";
    in.version_in_use = "1";
    in.signed_at_in_use = "2026-01-01T00:00:00Z";
    in.update_dir = updates();
    in.key_set = key.key_set();
    // One known built-in is enough to tell a missing one from a registered one in the refusal
    // text.
    in.has_builtin = [](std::string_view id) { return id == "system.known"; };
    return in;
  }
  // An update directory that does not exist sets ec and gives an empty set, so "never created" and
  // "created but empty" look the same to the tests.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(updates(), ec); !ec && it != fs::directory_iterator(); ++it) {
      out.insert(it->path().filename().string());
    }
    return out;
  }
  int published_ = 0;
};

}  // namespace

TEST_F(CatalogDownloadTest, AnOfferIsDownloadedVerifiedAndInstalled) {
  publish(offered());
  auto r = cu::download_offer(inputs(), *client);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "2");
  // The folder name is the signing time without dashes and colons, then a dash and the version:
  // 2026-02-01T00:00:00Z and "2" give 20260201T000000Z-2.
  EXPECT_EQ(entries(), (std::set<std::string>{"20260201T000000Z-2"}));
  // Two functions naming one script fetch it twice.
  EXPECT_EQ(service.requests_to("/files/functions/net/ping.sh").size(), 2u);
  // The installed folder has to load on its own with the same keys, as it would at the next
  // launch.
  EXPECT_TRUE(tovelo_common::catalog_loader::load_catalog(
      tovelo_common::catalog_loader::CatalogSource::single(updates() / "20260201T000000Z-2"),
      tovelo_common::catalog::Platform::Macos, key.key_set()));
  // Offered again: it waits for the next launch.
  tovelo_common::log::Capture log;
  // An empty optional inside a successful result means there was nothing to do, which callers must
  // tell apart from an error.
  EXPECT_EQ(cu::download_offer(inputs(), *client).value(), std::nullopt);
  EXPECT_TRUE(log.contains(spdlog::level::info, "tovelo_desktop_lib::core::catalog_updates",
                           "catalog 2 offered by the server: it is already downloaded and waits for the next launch"));
}

TEST_F(CatalogDownloadTest, EachFaultGivesItsTextAndLeavesNothingBehind) {
  const std::string base = service.base_url();
  // system.known sits between the two unknown built-ins, so the expected text shows that it is
  // skipped and that the others keep catalog order.
  auto with_builtin = [] {
    auto c = offered();
    c.functions.push_back(tovelo_testing::fixture_function("system.new"));
    c.functions.push_back(tovelo_testing::fixture_function("system.known"));
    c.functions.push_back(tovelo_testing::fixture_function("system.newer"));
    return c;
  };
  // All n functions name one file, so the limit counts functions that name a script and not
  // distinct files: 401 of them are refused although scripts has one entry.
  auto many_scripts = [](std::size_t n) {
    auto c = offered();
    c.functions = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) {
      c.functions.push_back(tovelo_testing::fixture_script_function("f." + std::to_string(i), "functions/a.sh", "a"));
    }
    c.scripts = {{"functions/a.sh", "a"}};
    return c;
  };
  // The script exists and is signed with a matching hash, so its place outside functions/ is what
  // gets it refused.
  auto bad_path = [] {
    auto c = offered();
    c.functions.push_back(tovelo_testing::fixture_script_function("x.y", "scripts/a.sh", "a"));
    c.scripts["scripts/a.sh"] = "a";
    return c;
  };
  // arrange runs after a good catalog is published and spoils one thing; want is the whole error
  // text, compared exactly.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  // Each row leaves the earlier checks intact so that its own check is reached. In "other version"
  // the offer keeps the signed time 2026-02-01, since a different time would be reported first or
  // hide the version check. The column in the first text follows from the body: {"version":"2"} is
  // 15 characters long and ends without signed_at.
  const std::vector<Case> cases = {
      {"offer not readable", [&] { api().put_json(UpdateApi::CATALOG_OFFER, {{"version", "2"}}); },
       "the offer is not readable: missing field `signed_at` at line 1 column 15"},
      {"offer too large", [&] { api().put(UpdateApi::CATALOG_OFFER, std::string(cu::max_offer_bytes + 1, ' ')); },
       base + "/api/catalog: too large"},
      {"catalog status", [&] { api().fault("/files/catalog.json", {.status = 404}); },
       base + "/files/catalog.json: status 404 Not Found"},
      {"signature one byte over", [&] { api().put("/files/catalog.sig.json", std::string(cu::max_signature_bytes + 1, ' ')); },
       base + "/files/catalog.sig.json: too large"},
      {"signature not text", [&] { api().put("/files/catalog.sig.json", "\xff"); }, "the signature is not text"},
      {"changed catalog", [&] { api().fault("/files/catalog.json", {.extra_bytes = 1}); },
       "catalog.json has changed since it was signed"},
      {"other time",
       [&] { publish(offered(), nlohmann::json{{"version", "2"}, {"signed_at", "2026-03-01T00:00:00Z"}}); },
       "the signature's time differs from the offer"},
      {"other version",
       [&] { publish(offered("3"), nlohmann::json{{"version", "2"}, {"signed_at", "2026-02-01T00:00:00Z"}}); },
       "catalog.json's version differs from the offer"},
      {"missing built-ins", [&] { publish(with_builtin()); }, "it needs a newer app (built-in system.new, system.newer missing)"},
      {"too many scripts", [&] { publish(many_scripts(401)); }, "it names too many scripts"},
      {"unsafe script path", [&] { publish(bad_path()); }, "unsafe script path scripts/a.sh"},
      {"script hash", [&] { api().fault("/files/functions/net/ping.sh", {.flip = true}); },
       "functions/net/ping.sh does not match its hash"},
      {"script redirected away", [&] { api().fault("/files/functions/net/ping.sh", {.redirect = "file:///etc/passwd"}); },
       "file:///etc/passwd: only https addresses are fetched"},
  };
  for (const auto& c : cases) {
    // Faults outlive a publish, so they are cleared before the next case. Publishing again
    // restores the files and the offer that the last case replaced.
    api().clear_faults();
    publish(offered());
    c.arrange();
    auto r = cu::download_offer(inputs(), *client);
    // A case that wrongly installed the catalog would also disturb the later ones, because the
    // same offer would then count as already downloaded and succeed.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_TRUE(entries().empty() || entries() == std::set<std::string>{}) << c.name;
  }
  // 400 scripts pass.
  api().clear_faults();
  // The limit is inclusive. This also shows that the failures above left nothing that blocks a
  // later download of version 2.
  publish(many_scripts(400));
  EXPECT_EQ(cu::download_offer(inputs(), *client).value(), "2");
}

TEST_F(CatalogDownloadTest, OneAttemptPerAnnouncedVersionWithItsOutcome) {
  const fs::path db = data / "tovelo.sqlite";
  {
    // The first core only stores the server address. It is closed at the end of the block, and the
    // core opened next reads the address back as its service_base.
    auto c = core::Core::open(db);
    ASSERT_TRUE(c);
    ASSERT_TRUE(core::settings::set_text((*c)->db(), "server_url", service.base_url()));
  }
  auto opened = core::Core::open(db);
  ASSERT_TRUE(opened);
  std::shared_ptr<core::Core> c = std::move(*opened);
  ASSERT_EQ(c->service_base(), service.base_url());
  // A version never announced before in this process.
  const std::string announced = "announced-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  api().fault("/files/catalog.json", {.status = 503});
  publish(offered());
  // The failure uses up the attempt for this announced version, whatever its cause.
  cu::check_task(data.path(), announced, c, *client, key.key_set());
  auto last = cu::LAST().get();
  ASSERT_TRUE(last);
  // A failure is recorded under the announced version, because no catalog was obtained whose
  // version could be named.
  EXPECT_EQ(last->to_json(), R"({"state":"failed","version":")" + announced + R"(","reason":")" + service.base_url() +
                                 R"(/files/catalog.json: status 503 Service Unavailable"})");
  // The same announcement again does nothing, even after the failure.
  api().clear_faults();
  cu::check_task(data.path(), announced, c, *client, key.key_set());
  // The count stays at one, so the repeated announcement stopped before even the offer was
  // requested.
  EXPECT_EQ(service.requests_to("/api/catalog").size(), 1u);
  cu::check_task(data.path(), announced + "-b", c, *client, key.key_set());
  // A changed announcement gets its own attempt. After success the version is the offer's "2" and
  // not the announced text.
  EXPECT_EQ(cu::LAST().get()->to_json(), R"({"state":"downloaded","version":"2"})");
  // The status: no catalog in use, the download pending.
  EXPECT_EQ(cu::status(*c, data.path(), key.key_set()).to_json(),
            R"({"version":"none","functions":0,"signed_by":"","source":"none","pending":"2",)"
            R"("last":{"state":"downloaded","version":"2"}})");
  // A missing built-in is recorded as refused.
  auto needs = offered("5");
  // A later time and a new version give a folder name other than the one already downloaded, so
  // the offer gets as far as the built-in check.
  needs.signed_at = "2026-05-01T00:00:00Z";
  needs.functions.push_back(tovelo_testing::fixture_function("system.absent"));
  publish(needs);
  cu::check_task(data.path(), announced + "-c", c, *client, key.key_set());
  // The state is "refused" and not "failed": the download was sound, but this app cannot run the
  // catalog.
  EXPECT_EQ(cu::LAST().get()->to_json(), R"({"state":"refused","version":")" + announced +
                                             R"j(-c","reason":"it needs a newer app (built-in system.absent missing)"})j");
}

TEST_F(CatalogDownloadTest, StatusNamesTheGreatestFolderThatLoads) {
  auto opened = core::Core::open(data / "tovelo.sqlite");
  ASSERT_TRUE(opened);
  tovelo_testing::write_signed_catalog(updates() / "nodash", offered("7"), key);
  tovelo_testing::write_signed_catalog(updates() / "20260101T000000Z-3", offered("3"), key);
  // By name the order is 20260101T000000Z-3, nodash, zzz-broken. The last is greatest but empty,
  // so it does not load and the next one down is taken.
  fs::create_directories(updates() / "zzz-broken");
  // The pending version comes from the folder name and not from the catalog inside, whose version
  // is "7". A name without a dash is reported whole.
  EXPECT_EQ(cu::status(**opened, data.path(), key.key_set()).pending, "nodash");
  // With an empty data path there is no update directory to look in, so nothing is pending.
  EXPECT_EQ(cu::status(**opened, fs::path(), key.key_set()).pending, std::nullopt);
}

TEST(CatalogUpdatesRules, WantedPathsNamesAndPrune) {
  TempDir dir;
  struct Case {
    cu::Offer offer;
    std::optional<std::string> why;
  };
  const std::string in_use_at = "2026-01-01T00:00:00Z";
  std::filesystem::create_directories(dir / "u");
  // A plain file occupies the folder name that version 9 would get, which is enough for the offer
  // to count as already downloaded.
  tovelo_testing::write_file(dir / "u" / "20260301T000000Z-9", "a plain file");
  // The dash is refused in a version, while dots are accepted. Times behave as plain text:
  // "2026-02-01" is after the time in use although it has no clock part, an equal time is refused,
  // and "2026-01-01T00:00:00" is refused because it is the time in use cut short by its Z and so
  // sorts before it.
  for (const Case& c : std::vector<Case>{
           {{"2025.3.1", "2026-02-01"}, std::nullopt},
           {{"2025.3.1-b", "2026-02-01"}, "the offer is malformed"},
           {{"", "2026-02-01"}, "the offer is malformed"},
           {{std::string(33, '1'), "2026-02-01"}, "the offer is malformed"},
           {{"2", std::string(41, '2')}, "the offer is malformed"},
           {{"1", "2026-02-01"}, "it is the catalog in use"},
           {{"2", in_use_at}, "it was signed at 2026-01-01T00:00:00Z, not after the catalog in use (2026-01-01T00:00:00Z)"},
           {{"2", "2026-01-01T00:00:00"}, "it was signed at 2026-01-01T00:00:00, not after the catalog in use (2026-01-01T00:00:00Z)"},
           {{"9", "2026-03-01T00:00:00Z"}, "it is already downloaded and waits for the next launch"},
       }) {
    EXPECT_EQ(cu::wanted(c.offer, "1", in_use_at, dir / "u"), c.why) << c.offer.version << " " << c.offer.signed_at;
  }
  // Empty values mean that no catalog is in use, so even the time "x" counts as later.
  EXPECT_EQ(cu::wanted({"2", "x"}, "", "", dir / "u"), std::nullopt);
  // A folder whose name merely starts with a dot is accepted; the parts "." and ".." are not.
  for (auto p : {"functions/net/ping.sh", "functions/.x/a.sh"}) EXPECT_TRUE(cu::safe_script_path(p)) << p;
  // Also refused are an empty part, a backslash, a different letter case, a path with no file name
  // and a path outside functions/.
  for (auto p : {"functions/../x.sh", "functions/a//b.sh", "functions/./a.sh", "functions/a\\b.sh", "Functions/a.sh",
                 "functions/", "scripts/a.sh"}) {
    EXPECT_FALSE(cu::safe_script_path(p)) << p;
  }
  EXPECT_EQ(cu::dir_name("2025-03-04T09:05:00Z", "7"), "20250304T090500Z-7");
  EXPECT_EQ(cu::dir_name("", "none"), "-none");
  // Characters outside ASCII are dropped from the time together with the dash, while the dots of
  // the version stay.
  EXPECT_EQ(cu::dir_name("2025-é03", "2025.3.1"), "202503-2025.3.1");
  // An array is read by position, version first and time second.
  EXPECT_EQ(cu::read_offer(R"(["2","t"])")->signed_at, "t");
  // A repeated key is an error, so neither value can silently win. Text after the closing brace is
  // an error too.
  EXPECT_FALSE(cu::read_offer(R"({"version":"2","version":"3","signed_at":"t"})"));
  EXPECT_FALSE(cu::read_offer(R"({"version":"2","signed_at":"t"} x)"));
  // Prune keeps the two greatest folders and removes leftovers, but not a plain file.
  const fs::path u = dir / "p";
  for (auto n : {"c", "b", "a", "x.tmp"}) fs::create_directories(u / n);
  tovelo_testing::write_file(u / "f.tmp", "a plain file");
  // The result counts the removed folders, here "a" and "x.tmp". The latter sorts after "c" but
  // takes none of the two places.
  EXPECT_EQ(cu::prune(u, 2), 2u);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(u)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"c", "b", "f.tmp"}));
}

TEST(CatalogUpdatesCaps, EveryBodyIsAskedForWithItsCap) {
  TempDir data;
  TempDir staging;
  auto key = tovelo_testing::throwaway_key();
  FixtureCatalog c;
  c.version = "2";
  c.signed_at = "2026-02-01T00:00:00Z";
  c.functions.push_back(tovelo_testing::fixture_script_function("net.ping", "functions/ping.sh", "echo"));
  c.scripts["functions/ping.sh"] = "echo";
  tovelo_testing::write_signed_catalog(staging.path(), c, key);
  // The fake answers from a table and notes each address with the cap passed for it, so no server
  // is needed.
  download_test::FakeGet fake;
  fake.answers["https://s/api/catalog"] = {200, R"({"version":"2","signed_at":"2026-02-01T00:00:00Z"})"};
  fake.answers["https://s/files/catalog.json"] = {200, tovelo_testing::read_file(staging / "catalog.json")};
  fake.answers["https://s/files/catalog.sig.json"] = {200, tovelo_testing::read_file(staging / "catalog.sig.json")};
  fake.answers["https://s/files/functions/ping.sh"] = {200, "echo"};
  cu::Inputs in;
  in.base = "https://s/";
  in.update_dir = data / "catalog-updates";
  in.key_set = key.key_set();
  // Nothing is registered, yet the download succeeds, because the catalog's one function is a
  // script and needs no built-in.
  in.has_builtin = [](std::string_view) { return false; };
  EXPECT_EQ(cu::download_offer(in, fake).value(), "2");
  // Comparing the whole list fixes the order of the requests as well, and would reveal an extra
  // request or one made with another cap.
  EXPECT_EQ(fake.asked, (std::vector<std::pair<std::string, std::size_t>>{
                            {"https://s/api/catalog", cu::max_offer_bytes},
                            {"https://s/files/catalog.json", cu::max_catalog_bytes},
                            {"https://s/files/catalog.sig.json", cu::max_signature_bytes},
                            {"https://s/files/functions/ping.sh", cu::max_script_bytes}}));
}
