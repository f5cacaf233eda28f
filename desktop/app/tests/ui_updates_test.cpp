/*
 * Drives the download of UI packages, from the feed to an installed folder, against a local double
 * of the update service, and also tests the HTTP client under it and the watchdog that marks a
 * package as failed. A fixture test publishes a signed package with its feed entry, runs a check
 * and looks at both the result and what is left on disk. Publishing and checking share the
 * fixture's key, so it must stay the same between the two unless a mismatch is wanted. The
 * watchdog tests pass in their own sleep function and take no real waiting time.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/ui_package.hpp"
#include "app/shell/ui_updates.hpp"
#include "app/tests/download_support.hpp"
#include "common/log/log.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/service_double/service_double.hpp"
#include "testing/support.hpp"
#include "testing/ui_fixtures.hpp"

namespace fs = std::filesystem;
namespace uu = shell::ui_updates;
using tovelo_testing::FixturePackage;
using tovelo_testing::TempDir;
using tovelo_testing::UpdateApi;

namespace {

struct UiUpdatesTest : ::testing::Test {
  tovelo_testing::ServiceDouble service{{.tls = false}};
  TempDir data;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();
  // The double speaks plain HTTP here, which the client refuses by default; these options let it
  // through for loopback addresses.
  std::unique_ptr<core::http::HttpGet> client =
      core::http::make_curl_get(download_test::loopback_options());

  UpdateApi& api() { return service.updates(); }
  std::string package_base(const std::string& v) const { return service.base_url() + "/ui/" + v; }

  // Puts the package's files under /ui/<folder> and offers it in the feed as `feed_version`.
  void publish(const FixturePackage& p, std::optional<nlohmann::json> manifest = std::nullopt,
               std::optional<std::string> feed_version = std::nullopt) {
    // Signed with the fixture's present key, so a manifest that contradicts the files or the feed
    // still gets past the signature.
    auto signed_m = tovelo_testing::sign_manifest(manifest ? *manifest : tovelo_testing::package_manifest(p), key);
    const std::string dir = "/ui/" + p.version;
    api().put(dir + "/manifest.json", signed_m.manifest, "application/json");
    api().put(dir + "/manifest.sig.json", signed_m.signature, "application/json");
    for (const auto& [path, bytes] : p.files) api().put(dir + "/" + path, bytes);
    // The base address ends in a slash here but not in the TLS test, and check adds one to the
    // service address as well. The downloader has to join either form with a single slash.
    api().put_json(UpdateApi::UI_FEED, {{"version", feed_version.value_or(p.version)},
                                        {"min_core", p.min_core},
                                        {"base_url", package_base(p.version) + "/"}});
  }
  // There are three outcomes: an error text, no value when there is nothing to install, or the
  // version just installed.
  std::expected<std::optional<std::string>, std::string> check() {
    return uu::download_latest(data.path(), service.base_url() + "/", "0.4.4", *client, key.key_set());
  }
  std::set<std::string> entries() const {
    std::set<std::string> out;
    // The folder may not exist before the first install; the error code turns that into an empty
    // set instead of an exception. Names are not filtered, so a leftover .tmp folder would show
    // up.
    std::error_code ec;
    for (auto it = fs::directory_iterator(data / "ui-packages", ec); !ec && it != fs::directory_iterator(); ++it) {
      out.insert(it->path().filename().string());
    }
    return out;
  }
};

}  // namespace

TEST_F(UiUpdatesTest, APackageInstallsAndShowsAsPending) {
  FixturePackage p;
  p.files["assets/deep/app.js"] = "console.log('hi')";
  publish(p);
  auto r = check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "1.2.3");
  EXPECT_EQ(entries(), (std::set<std::string>{"1.2.3"}));
  EXPECT_TRUE(shell::ui_package::verify_package(data / "ui-packages/1.2.3", key.key_set(), "0.4.4"));
  const auto feed = service.requests_to(UpdateApi::UI_FEED);
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].target, "/api/ui/latest?core=0.4.4");
  EXPECT_EQ(feed[0].header("user-agent"), "tovelo-desktop/0.4.4");
  // An empty choice stands for the built-in UI, so the new package is pending: on disk but not in
  // use.
  auto st = uu::status_of({}, data.path());
  EXPECT_EQ(st.to_json(), R"({"active":"built-in","pending":"1.2.3"})");
  // The same version is not fetched again.
  EXPECT_EQ(check().value(), std::nullopt);
  EXPECT_EQ(service.requests_to("/ui/1.2.3/manifest.json").size(), 1u);
}

TEST_F(UiUpdatesTest, EachFaultGivesItsTextAndLeavesNoWorkingFolder) {
  const FixturePackage p;
  const std::string base = package_base(p.version);
  auto manifest_with = [&](std::function<void(nlohmann::json&)> change) {
    auto m = tovelo_testing::package_manifest(p);
    change(m);
    return m;
  };
  // The fixture's two files and 500 more make 502, which is over the limit on their number. A size
  // of 1 each keeps the byte limit out of it.
  nlohmann::json many = manifest_with([](auto& m) {
    for (int i = 0; i < 500; ++i) m["files"].push_back({{"path", "f" + std::to_string(i)}, {"sha256", "0"}, {"size", 1}});
  });
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
  };
  // Size limits are probed one byte past, at the maximum plus 1. Column 19 in the feed case is the
  // length of {"version":"1.2.3"}, where parsing ends without min_core. A body that is too long,
  // cut short or altered gives the same text each time, since all three fail against the manifest.
  const std::vector<Case> cases = {
      {"feed status", [&] { api().fault(UpdateApi::UI_FEED, {.status = 503}); }, "feed answered 503 Service Unavailable"},
      {"feed not a release", [&] { api().put_json(UpdateApi::UI_FEED, {{"version", "1.2.3"}}); },
       "error decoding response body: missing field `min_core` at line 1 column 19"},
      {"file status", [&] { api().fault("/ui/1.2.3/app.css", {.status = 404}); },
       base + "/app.css: status 404 Not Found"},
      {"manifest over its limit",
       [&] { api().put("/ui/1.2.3/manifest.json", std::string(uu::max_manifest_bytes + 1, ' ')); },
       base + "/manifest.json: too large"},
      {"signature over its limit",
       [&] { api().put("/ui/1.2.3/manifest.sig.json", std::string(uu::max_signature_bytes + 1, ' ')); },
       base + "/manifest.sig.json: too large"},
      {"signature not text", [&] { api().put("/ui/1.2.3/manifest.sig.json", "\xff\xfe"); }, "signature is not text"},
      {"other key",
       [&] { publish(p, tovelo_testing::package_manifest(p)), key = tovelo_testing::throwaway_key(); },
       "the signature does not match"},
      {"file one byte over", [&] { api().fault("/ui/1.2.3/app.css", {.extra_bytes = 1}); },
       "app.css does not match the manifest"},
      {"truncated file", [&] { api().fault("/ui/1.2.3/index.html", {.truncate = true}); },
       "index.html does not match the manifest"},
      {"wrong hash", [&] { api().fault("/ui/1.2.3/app.css", {.flip = true}); }, "app.css does not match the manifest"},
      {"other version", [&] { publish(p, manifest_with([](auto& m) { m["version"] = "1.2.4"; })); },
       "the manifest's version does not match the feed"},
      {"too many files", [&] { publish(p, many); }, "the package is too large or has unsafe paths"},
      {"too many bytes",
       [&] { publish(p, manifest_with([](auto& m) { m["files"][0]["size"] = uu::max_total_bytes + 1 - 29; })); },
       "the package is too large or has unsafe paths"},
      {"unsafe path", [&] { publish(p, manifest_with([](auto& m) { m["files"][0]["path"] = "../x"; })); },
       "the package is too large or has unsafe paths"},
      {"redirect to a file", [&] { api().fault("/ui/1.2.3/app.css", {.redirect = "file:///etc/passwd"}); },
       "file:///etc/passwd: only https addresses are fetched"},
      {"plain http elsewhere",
       [&] {
         // Plain HTTP is allowed for the loopback feed, but not for another host that the feed
         // names. The manifest is the first thing fetched from there, so its address is the one in
         // the error.
         api().put_json(UpdateApi::UI_FEED,
                        {{"version", "1.2.3"}, {"min_core", "0.4.0"}, {"base_url", "http://example.invalid/ui"}});
       },
       "http://example.invalid/ui/manifest.json: only https addresses are fetched"},
  };
  for (const auto& c : cases) {
    // A new key per case undoes the case that swaps the key after publishing. Clearing removes
    // only injected faults; publishing again is what restores bodies and feed entries that an
    // earlier case replaced. The case's own change has to come after both.
    key = tovelo_testing::throwaway_key();
    api().clear_faults();
    publish(p);
    c.arrange();
    auto r = check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_TRUE(entries().empty()) << c.name;
  }
  // 500 files exactly pass the size rule and fail later, at the first missing file.
  api().clear_faults();
  // Taking the last two entries, f498 and f499, off the 502 leaves 500, which is the limit itself.
  many["files"].erase(many["files"].size() - 1);
  many["files"].erase(many["files"].size() - 1);
  ASSERT_EQ(many["files"].size(), uu::max_files);
  publish(p, many);
  // Files are fetched in the manifest's order: app.css and index.html arrive and match, then f0 is
  // the first one not there.
  EXPECT_EQ(check().error(), base + "/f0: status 404 Not Found");
  EXPECT_TRUE(entries().empty());
}

TEST_F(UiUpdatesTest, NothingToDoWhenNothingNewerIsOffered) {
  tovelo_common::log::Capture log;
  EXPECT_EQ(check().value(), std::nullopt);  // no feed: 204
  for (auto v : {"0.4.4", "0.4.3", "1.2"}) {
    publish(FixturePackage{.version = v});
    EXPECT_EQ(check().value(), std::nullopt) << v;
  }
  // A failed version still counts as installed, so offering 1.2.0 again does not download it a
  // second time.
  fs::create_directories(data / "ui-packages/1.2.0");
  tovelo_testing::write_file(data / "ui-packages/1.2.0/.failed", "screens did not start");
  publish(FixturePackage{.version = "1.2.0"});
  EXPECT_EQ(check().value(), std::nullopt);
  EXPECT_TRUE(service.requests_to("/ui/1.2.0/manifest.json").empty());
  EXPECT_TRUE(log.lines().empty());
  // The arguments are the offered version, the app's and the newest installed, if any. The offer
  // must be higher than both: 1.3.0 beats 0.4.4 and 1.2.0, but neither an installed 1.3.0 nor an
  // app at 2.0.0.
  EXPECT_TRUE(uu::wanted("1.3.0", "0.4.4", "1.2.0"));
  EXPECT_FALSE(uu::wanted("1.3.0", "0.4.4", "1.3.0"));
  EXPECT_FALSE(uu::wanted("1.3.0", "2.0.0", std::nullopt));
}

TEST_F(UiUpdatesTest, APackageInUseIsPrunedWhenTwoNewerAreInstalled) {
  tovelo_testing::write_signed_package(data / "ui-packages/1.0.0", FixturePackage{.version = "1.0.0"}, key);
  fs::create_directories(data / "ui-packages/1.2.0");
  tovelo_testing::write_file(data / "ui-packages/1.2.0/.failed", "screens did not start");
  fs::create_directories(data / "ui-packages/0.9.0.tmp");
  // 1.2.0 is higher but marked as failed, so the choice falls to 1.0.0; for the same reason 1.2.0
  // is not reported as pending.
  auto choice = shell::ui_serve::choose_from(data.path(), key.key_set());
  ASSERT_TRUE(choice.package);
  EXPECT_EQ(uu::status_of(choice, data.path()).to_json(), R"({"active":"1.0.0","pending":null})");
  publish(FixturePackage{.version = "1.3.0"});
  EXPECT_EQ(check().value(), "1.3.0");
  // Installing prunes to two version folders, and the failed 1.2.0 takes one of the places. So
  // 1.0.0 goes although it is in use, and the .tmp leftover goes too.
  EXPECT_EQ(entries(), (std::set<std::string>{"1.3.0", "1.2.0"}));
  // The active version comes from the choice held in memory, so it is still 1.0.0 after its folder
  // is gone.
  EXPECT_EQ(uu::status_of(choice, data.path()).to_json(), R"({"active":"1.0.0","pending":"1.3.0"})");
}

TEST(UiUpdatesTls, AFeedOverHttpsIsFetchedAndPlainHttpRefusedWithoutTheDevelopmentSwitch) {
  tovelo_testing::ServiceDouble tls;
  TempDir data;
  auto key = tovelo_testing::throwaway_key();
  FixturePackage p;
  auto s = tovelo_testing::sign_manifest(tovelo_testing::package_manifest(p), key);
  tls.updates().put("/ui/1.2.3/manifest.json", s.manifest);
  tls.updates().put("/ui/1.2.3/manifest.sig.json", s.signature);
  for (const auto& [path, bytes] : p.files) tls.updates().put("/ui/1.2.3/" + path, bytes);
  tls.updates().put_json(UpdateApi::UI_FEED,
                         {{"version", "1.2.3"}, {"min_core", "0.4.0"}, {"base_url", tls.base_url() + "/ui/1.2.3"}});
  core::http::Options tls_options;
  tls_options.extra_ca_file = tls.ca_file();
  auto secure = core::http::make_curl_get(tls_options);
  EXPECT_EQ(uu::download_latest(data.path(), tls.base_url(), "0.4.4", *secure, key.key_set()).value(), "1.2.3");

  tovelo_testing::ServiceDouble plain{{.tls = false}};
  EXPECT_EQ(uu::download_latest(data.path(), plain.base_url(), "0.4.4", *secure, key.key_set()).error(),
            plain.base_url() + "/api/ui/latest?core=0.4.4: only https addresses are fetched");
  // The switch follows from the service address: on for plain HTTP to loopback, off for another
  // host and for https, which does not need it.
  EXPECT_TRUE(core::http::options_for(plain.base_url()).allow_loopback_http);
  EXPECT_FALSE(core::http::options_for("http://example.com").allow_loopback_http);
  EXPECT_FALSE(core::http::options_for(tls.base_url()).allow_loopback_http);
}

namespace {

// Virtual time: each wait advances it and runs what was due by then.
struct VirtualTime {
  std::chrono::seconds now{0};
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> due;
  // The returned function keeps a pointer to this object, which must stay where it is for as long
  // as the function is used.
  uu::Sleep sleeper() {
    return [this](std::chrono::seconds d) {
      now += d;
      for (auto& [at, fn] : due) {
        // The action is taken out of the list before it runs, so a later wait cannot run it again.
        // Whatever fell due during a wait runs at its end: a jump from 0 to 30 still runs an
        // action due at 29.
        if (at <= now && fn) std::exchange(fn, nullptr)();
      }
    };
  }
};

}  // namespace

TEST(UiWatchdog, MarksThePackageFailedAfterThirtySecondsWithoutReport) {
  tovelo_common::log::Capture log;
  TempDir data;
  fs::create_directories(data / "ui-packages/1.2.3");
  shell::ui_serve::Choice choice{shell::ui_package::Picked{"1.2.3", data / "ui-packages/1.2.3", {}}};
  struct Case {
    std::optional<int> report_at;
    bool marked;
  };
  // A report due at 29 comes in time. One due at 31 does not run at all, because virtual time
  // stops at 30, so it ends like no report.
  for (const Case& c : {Case{std::nullopt, true}, Case{29, false}, Case{31, true}}) {
    // A marker left by the case before would make is_failed true from the start.
    fs::remove(data / "ui-packages/1.2.3/.failed");
    std::atomic<bool> reported{false};
    VirtualTime t;
    if (c.report_at) t.due.emplace_back(std::chrono::seconds(*c.report_at), [&] { reported = true; });
    uu::watch_start(choice, reported, t.sleeper());
    EXPECT_EQ(t.now, std::chrono::seconds(30));
    EXPECT_EQ(shell::ui_package::is_failed(data / "ui-packages/1.2.3"), c.marked);
    if (c.marked) {
      EXPECT_EQ(tovelo_testing::read_file(data / "ui-packages/1.2.3/.failed"), "screens did not start");
    }
  }
  EXPECT_TRUE(log.contains(spdlog::level::err, "tovelo_desktop_lib::shell::ui_updates",
                           "UI package 1.2.3 did not start within 30 s; it is skipped from the next launch"));
  // The next choice passes it over; with the built-in UI in use the watchdog does not wait at all.
  EXPECT_FALSE(shell::ui_serve::choose_from(data.path(), "{}").package);
  VirtualTime t;
  std::atomic<bool> reported{false};
  uu::watch_start({}, reported, t.sleeper());
  EXPECT_EQ(t.now, std::chrono::seconds(0));
}

TEST(UiWatchdog, ReportInLogsOnce) {
  tovelo_common::log::Capture log;
  // The flag is shared by the whole process, and another test in the same run may have set it
  // already. Three calls therefore log one line if it was clear and none if it was set.
  const bool before = uu::REPORTED_IN.load();
  for (int i = 0; i < 3; ++i) uu::report_in();
  EXPECT_TRUE(uu::REPORTED_IN.load());
  std::size_t n = 0;
  for (const auto& l : log.lines()) n += l.text == "the screens reported in";
  EXPECT_EQ(n, before ? 0u : 1u);
}

TEST(HttpGetTest, CapsRedirectsAndAddresses) {
  tovelo_testing::ServiceDouble service{{.tls = false}};
  auto& api = service.updates();
  const std::string base = service.base_url();
  api.put("/big", std::string(100'000, 'b'));
  // This body is exactly as long as the cap used below and is accepted; only a longer one is
  // TooLarge.
  api.put("/exact", std::string(1'000, 'e'));
  // The first redirect gives a full address and the second only a path, which has to be resolved
  // against the host that sent it.
  api.fault("/hop1", {.redirect = base + "/hop2"});
  api.fault("/hop2", {.redirect = "/exact"});
  api.fault("/loop", {.redirect = "/loop"});
  // A redirect target has to pass the same rule as the first address, so a loopback server cannot
  // lead the client to another host over plain HTTP.
  api.fault("/away", {.redirect = "http://192.0.2.1/x"});
  auto client = core::http::make_curl_get(download_test::loopback_options());
  auto big = client->get(base + "/big", 1'000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, core::http::GetError::Kind::TooLarge);
  auto exact = client->get(base + "/exact", 1'000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 1'000u);
  auto hopped = client->get(base + "/hop1", 1'000);
  ASSERT_TRUE(hopped);
  EXPECT_EQ(hopped->status, 200);
  EXPECT_EQ(hopped->body.size(), 1'000u);
  EXPECT_NE(client->get(base + "/loop", 10).error().text.find("too many redirects"), std::string::npos);
  EXPECT_EQ(client->get(base + "/away", 10).error().text, "http://192.0.2.1/x: only https addresses are fetched");
  // A refusal is a status, not a size fault, even with a body over the cap.
  api.fault("/refused", {.status = 404});
  EXPECT_EQ(client->get(base + "/refused", 1)->status, 404);
  for (auto u : {"https://example.com/a", "http://127.0.0.1:1/a", "http://localhost/a", "http://[::1]/a"}) {
    EXPECT_TRUE(core::http::url_allowed(u, true)) << u;
  }
  // The last address begins like a loopback one but is a name under another domain, so the host
  // has to be compared whole and not by its start.
  for (auto u : {"http://example.com/a", "file:///etc/passwd", "ftp://example.com/a", "https:///nohost", "/relative",
                 "http://127.0.0.1.example.com/a"}) {
    EXPECT_FALSE(core::http::url_allowed(u, true)) << u;
  }
  EXPECT_FALSE(core::http::url_allowed("http://127.0.0.1/a", false));
  EXPECT_EQ(core::http::status_text(503), "503 Service Unavailable");
}

TEST(UiUpdatesCaps, EveryBodyIsAskedForWithItsCap) {
  TempDir data;
  auto key = tovelo_testing::throwaway_key();
  FixturePackage p;
  auto s = tovelo_testing::sign_manifest(tovelo_testing::package_manifest(p), key);
  download_test::FakeGet fake;
  fake.answers["https://s/api/ui/latest?core=0.4.4"] = {200, R"({"version":"1.2.3","min_core":"0.4.0","base_url":"https://s/ui"})"};
  fake.answers["https://s/ui/manifest.json"] = {200, s.manifest};
  fake.answers["https://s/ui/manifest.sig.json"] = {200, s.signature};
  for (const auto& [path, bytes] : p.files) fake.answers["https://s/ui/" + path] = {200, bytes};
  EXPECT_EQ(uu::download_latest(data.path(), "https://s", "0.4.4", fake, key.key_set()).value(), "1.2.3");
  // The order is pinned as well: feed, manifest, signature, then the files as listed. A file's cap
  // is its size in the signed manifest, so the server cannot make the client take in more than was
  // announced.
  EXPECT_EQ(fake.asked, (std::vector<std::pair<std::string, std::size_t>>{
                            {"https://s/api/ui/latest?core=0.4.4", uu::max_feed_bytes},
                            {"https://s/ui/manifest.json", uu::max_manifest_bytes},
                            {"https://s/ui/manifest.sig.json", uu::max_signature_bytes},
                            {"https://s/ui/app.css", p.files["app.css"].size()},
                            {"https://s/ui/index.html", p.files["index.html"].size()}}));
}
