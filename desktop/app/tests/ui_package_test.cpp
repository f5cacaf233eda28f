/*
 * Checks how signed UI packages are verified, listed, picked and pruned on disk, and how the
 * scheme server answers from the picked one. The fixture writes packages into a temporary data
 * folder and signs each manifest with a throwaway key, so even an altered manifest can carry a
 * matching signature and reach the checks behind it. The server test hands its choice to the
 * server along with a stub for the built-in files, whose contents differ from the package's, so
 * each answer shows its source. Error and log texts are compared literally, so rewording them
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/app_config.hpp"
#include "app/shell/ui_package.hpp"
#include "app/shell/ui_serve.hpp"
#include "common/log/log.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"
#include "testing/ui_fixtures.hpp"

namespace fs = std::filesystem;
namespace up = shell::ui_package;
using tovelo_testing::FixturePackage;
using tovelo_testing::TempDir;

namespace {

struct PackageTest : ::testing::Test {
  TempDir data;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();
  fs::path folder(const std::string& name) const { return data.path() / "ui-packages" / name; }
  // The folder is named after the package's version unless a name is given, which lets a test make
  // a folder that disagrees with its own manifest.
  fs::path install(const FixturePackage& p, std::string name = {}) {
    auto dir = folder(name.empty() ? p.version : name);
    tovelo_testing::write_signed_package(dir, p, key);
    return dir;
  }
  // A package whose manifest is written as given, signed.
  fs::path install_manifest(const std::string& name, const nlohmann::json& manifest,
                            const std::map<std::string, std::string>& files = {{"index.html", "x"}}) {
    auto dir = folder(name);
    fs::create_directories(dir);
    for (const auto& [p, b] : files) {
      fs::create_directories((dir / p).parent_path());
      tovelo_testing::write_file(dir / p, b);
    }
    // The signature covers the manifest as given, right or wrong, so a refusal comes from a check
    // behind the signature.
    auto s = tovelo_testing::sign_manifest(manifest, key);
    tovelo_testing::write_file(dir / "manifest.json", s.manifest);
    tovelo_testing::write_file(dir / "manifest.sig.json", s.signature);
    return dir;
  }
  std::string verify_error(const fs::path& dir, std::string_view app = "0.4.4") {
    auto r = up::verify_package(dir, key.key_set(), app);
    return r ? std::string("ok") : r.error().text();
  }
};

}  // namespace

TEST(UiPackageVersions, WellFormedAndOrder) {
  // Each part may have up to nine digits, leading zeros included: 123456789 passes, while
  // 1234567890 has ten and is refused in the next loop.
  for (auto v : {"0.4.4", "10.0.12", "01.2.3", "123456789.0.0"}) EXPECT_TRUE(up::version_ok(v)) << v;
  for (auto v : {"1.2", "1.2.3.4", "1.2.3-beta", "1234567890.0.0", "+1.0.0", "", "1..2", "a.b.c"}) {
    EXPECT_FALSE(up::version_ok(v)) << v;
  }
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  // Comparison is by number and accepts more than version_ok does. The 10 in 1.10.0 beats the 9 in
  // 1.9.9, which a text comparison would order the other way. A missing part, a part that is no
  // number and one too big to hold all count as 0, so 1.2 equals 1.2.0 and the twenty-digit major
  // equals 0. A caller that needs a strict form must ask version_ok first.
  for (const Case& c : {Case{"1.10.0", "1.9.9", std::strong_ordering::greater},
                        Case{"1.2.3", "1.2.3-rc1", std::strong_ordering::equal},
                        Case{"1.2.3", "01.2.3", std::strong_ordering::equal},
                        Case{"+1.0.0", "1.0.0", std::strong_ordering::equal},
                        Case{"1.2", "1.2.0", std::strong_ordering::equal},
                        Case{"1.x.0", "1.0.0", std::strong_ordering::equal},
                        Case{"99999999999999999999.0.0", "0.0.0", std::strong_ordering::equal},
                        Case{"0.4.3", "0.4.4", std::strong_ordering::less}}) {
    EXPECT_EQ(up::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

TEST(UiPackageVersions, SafeRelative) {
  for (auto p : {"index.html", "assets/app.js", "a/b/c.png", "assets/.cache", "..x"}) {
    EXPECT_TRUE(up::safe_relative(p)) << p;
  }
  // An empty segment is refused wherever it falls, at a leading, doubled or trailing slash. Dots
  // count only as a whole segment, which is why ..x passes above and .. does not.
  for (auto p : {"", "/index.html", "./index.html", "assets/../x", "assets//x", "assets/", "a\\b", "..", "."}) {
    EXPECT_FALSE(up::safe_relative(p)) << p;
  }
}

TEST_F(PackageTest, VerifyRefusesEachFaultWithItsText) {
  // The manifest lists files in name order: files[0] is app.css and files[1] is index.html. The
  // cases rely on these positions.
  auto base = tovelo_testing::package_manifest(FixturePackage{});
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"format", [](auto& m) { m["format"] = 2; }, "unknown format 2"},
      {"version", [](auto& m) { m["version"] = "1.2"; }, "bad version or min_core"},
      {"min_core", [](auto& m) { m["min_core"] = "0.4.4-x"; }, "bad version or min_core"},
      {"dot index", [](auto& m) { m["files"][1]["path"] = "./index.html"; }, "no index.html"},
      {"absolute", [](auto& m) { m["files"][0]["path"] = "/app.js"; }, "unsafe path /app.js"},
      {"newer core", [](auto& m) { m["min_core"] = "0.5.0"; }, "needs app version 0.5.0 or newer"},
      {"upper hex",
       [](auto& m) {
         std::string h = m["files"][0]["sha256"];
         for (auto& c : h) c = static_cast<char>(std::toupper(c));
         m["files"][0]["sha256"] = h;
       },
       "app.css has changed"},
      {"size", [](auto& m) { m["files"][1]["size"] = 3; }, "index.html has changed"},
      {"missing min_core", [](auto& m) { m.erase("min_core"); }, "manifest: missing field `min_core`"},
  };
  const auto files = FixturePackage{}.files;
  for (const auto& c : cases) {
    auto m = base;
    c.change(m);
    // The case's index gives each its own folder, 9.9.0 to 9.9.8. The name does not affect the
    // result: verify_package does not compare it with the manifest's version, as folder 8.0.0
    // shows below by passing.
    auto dir = install_manifest(std::string("9.9.") + std::to_string(&c - cases.data()), m, files);
    EXPECT_EQ(verify_error(dir).substr(0, c.want.size()), c.want) << c.name;
  }
  // min_core equal to the app's version passes.
  auto m = base;
  m["min_core"] = "0.4.4";
  EXPECT_EQ(verify_error(install_manifest("8.0.0", m, files)), "ok");
  // A JSON text instead of an object names the record.
  EXPECT_NE(verify_error(install_manifest("8.0.1", "text", files)).find("struct UiManifest"), std::string::npos);
}

TEST_F(PackageTest, ChangedManifestFailsAtTheSignatureBeforeReading) {
  auto dir = install(FixturePackage{});
  auto bytes = tovelo_testing::read_file(dir / "manifest.json");
  // The new byte differs from the old one whatever that was: a space becomes a line break and
  // anything else becomes a space.
  bytes.back() = bytes.back() == ' ' ? '\n' : ' ';
  tovelo_testing::write_file(dir / "manifest.json", bytes);
  EXPECT_EQ(verify_error(dir), "signature: catalog.json has changed since it was signed");
  tovelo_testing::write_file(dir / "manifest.json", "not json at all");
  EXPECT_EQ(verify_error(dir).substr(0, 11), "signature: ");
}

TEST_F(PackageTest, VerifyRefusesLinksAndChangedFiles) {
  TempDir outside;
  // The outside file has the same bytes as the packaged one, so size and digest would pass and
  // only the link can cause the refusal.
  tovelo_testing::write_file(outside / "app.css", "p{color:red}");
  auto dir = install(FixturePackage{});
  fs::remove(dir / "app.css");
  fs::create_symlink(outside / "app.css", dir / "app.css");
  EXPECT_EQ(verify_error(dir), "app.css is a symbolic link");

  FixturePackage nested;
  nested.version = "1.3.0";
  nested.files = {{"index.html", "i"}, {"assets/a.js", "js"}};
  auto dir2 = install(nested);
  tovelo_testing::write_file(outside / "a.js", "js");
  fs::remove_all(dir2 / "assets");
  // Here the listed file is an ordinary one and the link is the folder above it, so looking at the
  // last part of the path alone would miss it.
  fs::create_directory_symlink(outside.path(), dir2 / "assets");
  EXPECT_EQ(verify_error(dir2), "assets/a.js is a symbolic link");

  auto dir3 = install(FixturePackage{.version = "1.4.0"});
  tovelo_testing::write_file(dir3 / "app.css", "p{color:blue} and longer");
  EXPECT_EQ(verify_error(dir3), "app.css has changed");
  fs::remove(dir3 / "app.css");
  EXPECT_EQ(verify_error(dir3), "No such file or directory (os error 2)");
}

TEST_F(PackageTest, InstalledVersionsListsOnlyVersionFolders) {
  for (auto n : {"1.5", "1.5.0-beta", "latest", "1.10.0", "1.9.0", "2.0.0.tmp"}) fs::create_directories(folder(n));
  tovelo_testing::write_file(folder("1.5.0"), "a plain file");
  fs::create_directory_symlink(folder("1.9.0"), folder("3.0.0"));
  // The order is newest first by number, so 1.10.0 stands before 1.9.0. A link that leads to a
  // folder counts as a folder, and no manifest is needed to be listed; verifying is left to pick.
  EXPECT_EQ(up::installed_versions(data.path()), (std::vector<std::string>{"3.0.0", "1.10.0", "1.9.0"}));
  EXPECT_TRUE(up::installed_versions(data / "nowhere").empty());
}

TEST_F(PackageTest, PickTakesTheNewestUsablePackageAndLogsEachSkipped) {
  tovelo_common::log::Capture log;
  install(FixturePackage{.version = "0.4.4"});
  // A package has to be newer than the app itself: the same version, 0.4.4, is not picked.
  EXPECT_FALSE(up::pick(data.path(), key.key_set(), "0.4.4"));
  install(FixturePackage{.version = "1.9.0"});
  auto failed = install(FixturePackage{.version = "2.0.0"});
  tovelo_testing::write_file(failed / ".failed", "screens did not start");
  install(FixturePackage{.version = "1.5.1"}, "2.5.0");
  auto broken = install(FixturePackage{.version = "3.0.0"});
  fs::remove(broken / "app.css");
  // The walk goes from the newest down: 3.0.0 lacks a file, 2.5.0 says it is another version,
  // 2.0.0 has the .failed marker, and 1.9.0 is the first that holds.
  auto picked = up::pick(data.path(), key.key_set(), "0.4.4");
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->version, "1.9.0");
  EXPECT_EQ(picked->folder, folder("1.9.0"));
  const std::string target = "tovelo_desktop_lib::shell::ui_package";
  EXPECT_TRUE(log.contains(spdlog::level::warn, target,
                           "ignoring UI package 2.0.0: its screens did not start last time"));
  EXPECT_TRUE(log.contains(spdlog::level::warn, target, "ignoring UI package folder 2.5.0: it says it is 1.5.1"));
  EXPECT_TRUE(
      log.contains(spdlog::level::warn, target, "ignoring UI package 3.0.0: No such file or directory (os error 2)"));
  // Another key set trusts none of them.
  EXPECT_FALSE(up::pick(data.path(), tovelo_testing::throwaway_key().key_set(), "0.4.4"));
}

TEST_F(PackageTest, PruneKeepsTheNewestAndRemovesLeftoversWithoutFollowingLinks) {
  TempDir outside;
  tovelo_testing::write_file(outside / "keep.txt", "mine");
  for (auto n : {"3.0.0", "2.0.0", "1.0.0", "0.9.0.tmp", "x.tmp"}) fs::create_directories(folder(n));
  // Both links lead to the folder with keep.txt, so a removal that went through either of them
  // would delete the file read at the end.
  fs::create_directory_symlink(outside.path(), folder("1.0.0") / "link");
  fs::create_directory_symlink(outside.path(), folder("y.tmp"));
  tovelo_testing::write_file(folder(".tmp"), "a plain file of four characters");
  // Two version folders stay, so 1.0.0, the third newest, goes. Entries ending in .tmp go whatever
  // they are: a folder, a link or a plain file.
  up::prune(data.path(), 2);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(data / "ui-packages")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"3.0.0", "2.0.0"}));
  EXPECT_EQ(tovelo_testing::read_file(outside / "keep.txt"), "mine");
}

// ---- the scheme server ----

namespace {

shell::SchemeRequest get(std::string path, std::string method = "GET") {
  return shell::SchemeRequest{method, "tovui://localhost" + path, path, "main"};
}

// No value means that the header is absent, which the cases below tell apart from an empty one.
// Names are compared exactly, so lower case is pinned too.
std::optional<std::string> header(const shell::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The built-in files: a page, and the resolver's fallback to index.html for anything else.
std::optional<shell::assets::Asset> builtin(std::string_view path) {
  if (path == "/missing-everywhere") return std::nullopt;
  if (path == "/builtin.js") return shell::assets::Asset{"text/javascript", "builtin js", std::nullopt};
  return shell::assets::Asset{"text/html", "builtin index", "builtin-csp"};
}

}  // namespace

TEST_F(PackageTest, ServeAnswersFromThePackageThenTheBuiltInFiles) {
  FixturePackage p;
  p.files["assets/app.js"] = "console.log(1)";
  auto dir = install(p);
  // Added after signing, so it lies in the folder unlisted. The package is still chosen: an extra
  // file does not fail verification, it is just not served.
  tovelo_testing::write_file(dir / "unlisted.js", "not in the manifest");
  auto choice = shell::ui_serve::choose_from(data.path(), key.key_set());
  ASSERT_TRUE(choice.package);
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string mime;
    std::optional<std::string> csp;
  };
  const std::string pkg_index = p.files["index.html"];
  const std::string policy(shell::content_security_policy);
  // An empty path and / both mean index.html. The package's page gets the app's own policy, while
  // a built-in page keeps the one its asset carries.
  const std::vector<Case> cases = {
      {"/", 200, pkg_index, "text/html", policy},
      {"", 200, pkg_index, "text/html", policy},
      {"/index.html", 200, pkg_index, "text/html", policy},
      {"/app.css", 200, "p{color:red}", "text/css", std::nullopt},
      {"/assets/app.js", 200, "console.log(1)", "text/javascript", std::nullopt},
      // Not listed, unsafe or outside: the built-in files answer.
      {"/unlisted.js", 200, "builtin index", "text/html", "builtin-csp"},
      {"/../manifest.json", 200, "builtin index", "text/html", "builtin-csp"},
      {"//etc/passwd", 200, "builtin index", "text/html", "builtin-csp"},
      {"/builtin.js", 200, "builtin js", "text/javascript", std::nullopt},
      {"/missing-everywhere", 404, "not found", "text/plain", std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto method : {"GET", "POST"}) {
      auto r = shell::ui_serve::serve(choice, get(c.path, method), builtin);
      EXPECT_EQ(r.status, c.status) << c.path;
      EXPECT_EQ(r.body, c.body) << c.path;
      EXPECT_EQ(header(r, "content-type"), c.mime) << c.path;
      EXPECT_EQ(header(r, "cache-control"), "no-cache") << c.path;
      EXPECT_EQ(header(r, "content-security-policy"), c.csp) << c.path;
    }
  }
  // A listed file changed on disk after the choice, or replaced by a link, is not served.
  tovelo_testing::write_file(dir / "app.css", "p{color:evil}");
  // The file is checked again when it is asked for, not only when the package was chosen. The
  // request then falls through to the stub, which answers with its index.
  EXPECT_EQ(shell::ui_serve::serve(choice, get("/app.css"), builtin).body, "builtin index");
  fs::remove(dir / "app.css");
  TempDir outside;
  tovelo_testing::write_file(outside / "app.css", "p{color:red}");
  fs::create_symlink(outside / "app.css", dir / "app.css");
  EXPECT_EQ(shell::ui_serve::serve(choice, get("/app.css"), builtin).body, "builtin index");
  // Without a package everything is built in.
  EXPECT_EQ(shell::ui_serve::serve({}, get("/"), builtin).body, "builtin index");
}

TEST(UiServe, MimeTypesAndResponses) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // The type follows from what comes after the last dot, in upper or lower case, so a.tar.gz is
  // looked up as gz. Without a dot the whole name is looked up: js gives a script type, while
  // README is unknown and gets the fallback.
  for (const Case& c : {Case{"a.js", "text/javascript"}, Case{"APP.JS", "text/javascript"}, Case{"m.mjs", "text/javascript"},
                        Case{"x.HTM", "text/html"}, Case{"s.css", "text/css"}, Case{"d.map", "application/json"},
                        Case{"i.svg", "image/svg+xml"}, Case{"i.jpeg", "image/jpeg"}, Case{"f.woff2", "font/woff2"},
                        Case{"w.wasm", "application/wasm"}, Case{"js", "text/javascript"},
                        Case{"index.", "application/octet-stream"}, Case{"a.tar.gz", "application/octet-stream"},
                        Case{"README", "application/octet-stream"}}) {
    EXPECT_EQ(shell::ui_serve::mime_for(c.path), c.mime) << c.path;
  }
  auto ok = shell::ui_serve::respond(200, "text/html", "b", "p");
  EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{
                            {"content-type", "text/html"}, {"cache-control", "no-cache"}, {"content-security-policy", "p"}}));
  // A line break cannot stand in a header value. The result is then an empty response with status
  // 200 and no headers, in place of the 404 asked for.
  auto bad = shell::ui_serve::respond(404, "text/plain", "b", "line\nbreak");
  EXPECT_EQ(bad.status, 200);
  EXPECT_TRUE(bad.headers.empty());
  EXPECT_TRUE(bad.body.empty());
}
