/*
 * Checks how a catalog folder is loaded and how one is picked from a built-in folder and a set of
 * updates. The loading tests write a small catalog, sign it with a throwaway key and give the
 * loader that key's set; the last test takes the shipped catalog and the build's own key set
 * instead. The signature covers the bytes of catalog.json, and the catalog in turn holds the
 * hashes of its scripts. What is changed before signing therefore reaches the later checks, while
 * an edit of catalog.json after signing is stopped at the signature.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "common/build_config.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/log/log.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"

namespace cl = tovelo_common::catalog_loader;
namespace cat = tovelo_common::catalog;
using nlohmann::json;
using tovelo_testing::FixtureCatalog;
using tovelo_testing::TempDir;

namespace {

class CatalogLoaderTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so folder names such as updates cannot
  // clash between tests.
  TempDir tmp;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();

  // functions[0] is the built-in and functions[1] the script; the edits in FailuresTable go by
  // these positions. The script text given to the record and the one in scripts must match byte
  // for byte, because one added space already fails the hash check.
  FixtureCatalog script_catalog() {
    FixtureCatalog c;
    c.functions.push_back(tovelo_testing::fixture_function("sys.builtin"));
    c.functions.push_back(tovelo_testing::fixture_script_function("net.dns", "network/dns.sh", "echo '{}'\n"));
    c.scripts["network/dns.sh"] = "echo '{}'\n";
    return c;
  }

  // Turns both outcomes into one string, so that a table row can name success as ok and a failure
  // by its full text.
  std::string load(const std::filesystem::path& dir) {
    auto r = cl::load_catalog(cl::CatalogSource::single(dir), cat::Platform::Macos, key.key_set());
    return r ? "ok" : r.error().text();
  }
};

}  // namespace

TEST_F(CatalogLoaderTest, LoadsAndAnswersScripts) {
  auto dir = tmp / "c";
  tovelo_testing::write_signed_catalog(dir, script_catalog(), key);
  auto r = cl::load_catalog(cl::CatalogSource::single(dir), cat::Platform::Macos, key.key_set());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->signed_by, "dev");
  EXPECT_EQ(r->signed_at, "2026-01-01T00:00:00Z");
  auto s = r->script("net.dns", cat::Platform::Macos);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, dir / "network/dns.sh");
  // There is no script to give in three cases: a function that is built in, an id the catalog
  // lacks, and a function asked about for a platform it has no script for.
  EXPECT_FALSE(r->script("sys.builtin", cat::Platform::Macos));
  EXPECT_FALSE(r->script("nothing", cat::Platform::Macos));
  EXPECT_FALSE(r->script("net.dns", cat::Platform::Windows));
  // The whole JSON text is compared, so the order of its members matters too. The source is the
  // name passed to state(), not something read from the catalog.
  EXPECT_EQ(r->state("builtin").to_json(),
            R"({"state":"loaded","version":"1","functions":2,"signed_by":"dev","source":"builtin"})");
  EXPECT_EQ(cl::CatalogState{}.to_json(), R"({"state":"not_loaded"})");
  EXPECT_EQ(cl::CatalogState{cl::CatalogState::Rejected{"why"}}.to_json(), R"({"state":"rejected","reason":"why"})");
}

// A bad path is refused by its text before a file is looked for: ..hidden.sh fails merely for
// starting with two dots. The empty path gets past that check and is reported as missing, hence
// the two spaces in its message.
TEST_F(CatalogLoaderTest, FailuresTable) {
  struct Case {
    const char* name;
    // Runs before signing, so the signature holds and the later checks meet the edit. Either hook
    // may be nullptr, which gives an empty std::function that tests as false.
    std::function<void(FixtureCatalog&)> change;
    // Runs on the finished folder, and nothing is signed again after it.
    std::function<void(const std::filesystem::path&)> after;
    std::string expected;  // "{dir}" stands for the folder
  } cases[] = {
      {"bad path ..", [](FixtureCatalog& c) { c.functions[1]["impl"]["macos"]["file"] = "a/../b.sh"; }, nullptr,
       "script check failed: net.dns: bad script path a/../b.sh"},
      {"bad path ..hidden", [](FixtureCatalog& c) { c.functions[1]["impl"]["macos"]["file"] = "..hidden.sh"; }, nullptr,
       "script check failed: net.dns: bad script path ..hidden.sh"},
      {"absolute", [](FixtureCatalog& c) { c.functions[1]["impl"]["macos"]["file"] = "/bin/sh"; }, nullptr,
       "script check failed: net.dns: bad script path /bin/sh"},
      {"empty path", [](FixtureCatalog& c) { c.functions[1]["impl"]["macos"]["file"] = ""; }, nullptr,
       "script check failed: net.dns: script  is missing"},
      {"script missing", nullptr, [](const std::filesystem::path& d) { std::filesystem::remove(d / "network/dns.sh"); },
       "script check failed: net.dns: script network/dns.sh is missing"},
      {"hash mismatch", nullptr,
       [](const std::filesystem::path& d) { tovelo_testing::write_file(d / "network/dns.sh", "echo '{}' \n"); },
       "script check failed: net.dns: script network/dns.sh does not match its hash"},
      {"upper-case hash", [](FixtureCatalog& c) {
         // The digest is the same and just the letter case differs: the hash is compared as text,
         // so the upper-case form does not match.
         std::string h = c.functions[1]["impl"]["macos"]["sha256"];
         for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         c.functions[1]["impl"]["macos"]["sha256"] = h;
       }, nullptr, "script check failed: net.dns: script network/dns.sh does not match its hash"},
      {"format 2", [](FixtureCatalog& c) { c.format = 2; }, nullptr, "unsupported catalog format 2"},
      {"windows script absent", [](FixtureCatalog& c) {
         // win.ps1 is never written, yet loading for macOS succeeds: scripts for another platform
         // are not checked.
         c.functions[0]["impl"]["windows"] = {{"type", "script"}, {"file", "win.ps1"}, {"sha256", "00"}};
       }, nullptr, "ok"},
      {"changed catalog", nullptr,
       [](const std::filesystem::path& d) {
         // A newline at the end leaves the JSON value the same, but the signature is over the
         // bytes and not over the parsed value.
         auto text = tovelo_testing::read_file(d / "catalog.json");
         tovelo_testing::write_file(d / "catalog.json", text + "\n");
       },
       "catalog.json has changed since it was signed"},
      {"missing sig", nullptr, [](const std::filesystem::path& d) { std::filesystem::remove(d / "catalog.sig.json"); },
       "missing {dir}/catalog.sig.json"},
      {"missing folder", nullptr, [](const std::filesystem::path& d) { std::filesystem::remove_all(d); },
       "missing {dir}/catalog.json"},
      {"unreadable", nullptr,
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "catalog.json");
         std::filesystem::create_directory(d / "catalog.json");
       },
       "cannot read {dir}/catalog.json: Is a directory"},
      {"catalog a FIFO", nullptr,
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "catalog.json");
         // Opening a FIFO for reading normally waits for a writer, so a loader that opened it
         // plainly would hang here instead of failing. A failed ASSERT_EQ leaves just this lambda,
         // not the test.
         ASSERT_EQ(::mkfifo((d / "catalog.json").c_str(), 0600), 0);
       },
       "cannot read {dir}/catalog.json: not a regular file"},
      {"signature a device", nullptr,
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "catalog.sig.json");
         // /dev/zero has no end, so it has to be refused for its type and not after reading. The
         // link is followed: what counts is the file it leads to.
         std::filesystem::create_symlink("/dev/zero", d / "catalog.sig.json");
       },
       "cannot read {dir}/catalog.sig.json: not a regular file"},
      {"catalog over 4 MiB", nullptr,
       [](const std::filesystem::path& d) {
         // One byte over the limit, which is 4 * 1024 * 1024 = 4194304.
         tovelo_testing::write_file(d / "catalog.json", std::string(cl::max_catalog_bytes + 1, ' '));
       },
       "cannot read {dir}/catalog.json: larger than 4194304 bytes"},
      {"signature over 16 KiB", nullptr,
       [](const std::filesystem::path& d) {
         tovelo_testing::write_file(d / "catalog.sig.json", std::string(cl::max_signature_bytes + 1, ' '));
       },
       "cannot read {dir}/catalog.sig.json: larger than 16384 bytes"},
      {"script a device", nullptr,
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "network/dns.sh");
         // Unlike the catalog and its signature, a script that is not a regular file is reported
         // as missing, with no message of its own.
         std::filesystem::create_symlink("/dev/zero", d / "network/dns.sh");
       },
       "script check failed: net.dns: script network/dns.sh is missing"},
      {"script a FIFO", nullptr,
       [](const std::filesystem::path& d) {
         std::filesystem::remove(d / "network/dns.sh");
         ASSERT_EQ(::mkfifo((d / "network/dns.sh").c_str(), 0600), 0);
       },
       "script check failed: net.dns: script network/dns.sh is missing"},
  };
  int n = 0;
  for (auto& c : cases) {
    // A folder of its own for each row keeps a FIFO or link left by one row out of the next.
    auto dir = tmp / ("case" + std::to_string(n++));
    FixtureCatalog fc = script_catalog();
    if (c.change) c.change(fc);
    tovelo_testing::write_signed_catalog(dir, fc, key);
    if (c.after) c.after(dir);
    std::string expected = c.expected;
    // 5 is the length of {dir}. One replacement is enough, as no row holds it twice.
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, dir.string());
    EXPECT_EQ(load(dir), expected) << c.name;
  }
}

TEST_F(CatalogLoaderTest, BadJsonIsReportedAfterTheSignature) {
  auto dir = tmp / "j";
  std::filesystem::create_directories(dir);
  // Column 49 in the expected message is the closing brace of the function object: the text up to
  // and including the opening bracket is 39 characters, and {"id":"x"} adds ten. The signature is
  // made over these same bytes, so the parse error is what gets reported.
  std::string bytes = R"({"format":1,"version":"v","functions":[{"id":"x"}]})";
  tovelo_testing::write_file(dir / "catalog.json", bytes);
  tovelo_testing::write_file(dir / "catalog.sig.json", tovelo_tools::signature_file(bytes, key, "t"));
  EXPECT_EQ(load(dir), "catalog.json is not valid: missing field `kind` at line 1 column 49");
}

TEST_F(CatalogLoaderTest, UpdateDirsOrder) {
  auto root = tmp / "updates";
  for (const char* name : {"10", "9", "x.tmp", "b", "a"}) std::filesystem::create_directories(root / name);
  tovelo_testing::write_file(root / "plain-file", "x");
  std::filesystem::create_directory_symlink(root / "a", root / "link");
  std::vector<std::string> names;
  for (const auto& p : cl::update_dirs(root)) names.push_back(p.filename().string());
  // Names are sorted as text from high to low, so 9 comes before 10 because the character 9 is
  // above 1. x.tmp and the plain file are left out, while link counts because it leads to a
  // folder.
  EXPECT_EQ(names, (std::vector<std::string>{"link", "b", "a", "9", "10"}));
  EXPECT_TRUE(cl::update_dirs(tmp / "nowhere").empty());
  EXPECT_TRUE(cl::update_dirs(std::nullopt).empty());
}

// Updates are tried in the order of update_dirs, here 9, 8, 7, 6, 10. The first that loads, is
// newer than the built-in catalog and passes the caller's check wins, even if a later one is newer
// still: 9 from March beats 10 from April.
TEST_F(CatalogLoaderTest, LoadBestChoosesByRules) {
  auto builtin = tmp / "builtin";
  auto root = tmp / "updates";
  FixtureCatalog base = script_catalog();
  base.signed_at = "2026-02-01";
  tovelo_testing::write_signed_catalog(builtin, base, key);

  auto update = [&](const std::string& name, const std::string& signed_at, const std::string& version) {
    FixtureCatalog u = script_catalog();
    u.signed_at = signed_at;
    u.version = version;
    tovelo_testing::write_signed_catalog(root / name, u, key);
  };
  update("9", "2026-03-01", "nine");
  update("10", "2026-04-01", "ten");
  update("8", "2026-02-01", "same");
  // Signing times are compared as text. 2026-02 is a prefix of 2026-02-01 and sorts before it, so
  // this update counts as older; update 8 has the same time as the built-in, and equal is not
  // newer.
  update("7", "2026-02", "prefix");
  std::filesystem::create_directories(root / "6");  // empty: refused

  const auto src = cl::CatalogSource::single(builtin);
  {
    tovelo_common::log::Capture cap;
    auto best = cl::load_best(src, root, cat::Platform::Macos, key.key_set(), nullptr);
    ASSERT_TRUE(best) << best.error().text();
    EXPECT_EQ(best->source, "update:9");
    EXPECT_EQ(best->loaded.catalog.version, "nine");
    // No log lines means that the search ended at 9: trying 8, 7 or 6 would have logged something,
    // as the third block shows.
    EXPECT_TRUE(cap.lines().empty());
  }
  {
    tovelo_common::log::Capture cap;
    int asked = 0;
    auto best = cl::load_best(src, root, cat::Platform::Macos, key.key_set(),
                              [&](const cl::LoadedCatalog& c) -> std::optional<std::string> {
                                ++asked;
                                if (c.catalog.version == "nine") return std::string("needs sys.other");
                                return std::nullopt;
                              });
    ASSERT_TRUE(best);
    // "10" sorts after "9": it is tried only once 9 is refused, and is newer, so it wins.
    EXPECT_EQ(best->source, "update:10");
    // One question for 9 and one for 10. Between them 8 and 7 are dropped as not newer and 6 as
    // unloadable, before the caller's check is asked.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(cap.contains(spdlog::level::warn, "tovelo_common::catalog_loader",
                             "catalog update 9 is not valid: needs sys.other"));
  }
  {
    // With both newer updates gone, nothing but the built-in is left to take. An update that is
    // merely not newer is logged as info, a folder that cannot be loaded as a warning.
    std::filesystem::remove_all(root / "9");
    std::filesystem::remove_all(root / "10");
    tovelo_common::log::Capture cap;
    auto best = cl::load_best(src, root, cat::Platform::Macos, key.key_set(), nullptr);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->source, "builtin");
    EXPECT_TRUE(cap.contains(spdlog::level::info, "tovelo_common::catalog_loader",
                             "catalog update 8 is not newer than the built-in catalog; ignored"));
    EXPECT_TRUE(cap.contains(spdlog::level::info, "tovelo_common::catalog_loader",
                             "catalog update 7 is not newer than the built-in catalog; ignored"));
    EXPECT_TRUE(cap.contains(spdlog::level::warn, "tovelo_common::catalog_loader",
                             "catalog update 6 refused: missing " + (root / "6" / "catalog.json").string()));
  }
  {
    // A broken built-in catalog fails even when a valid newer update exists.
    update("11", "2027-01-01", "eleven");
    // The added space breaks the signature of the built-in catalog, whose own error is then
    // returned.
    tovelo_testing::write_file(builtin / "catalog.json", tovelo_testing::read_file(builtin / "catalog.json") + " ");
    auto best = cl::load_best(src, root, cat::Platform::Macos, key.key_set(), nullptr);
    ASSERT_FALSE(best);
    EXPECT_EQ(best.error().text(), "catalog.json has changed since it was signed");
  }
  {
    auto best = cl::load_best(cl::CatalogSource::single(tmp / "c2"), std::nullopt, cat::Platform::Macos,
                              key.key_set(), nullptr);
    ASSERT_FALSE(best);
  }
}

// Reads the catalog from the source tree with the build's key set, so an edit of the shipped
// catalog.json without a new signature makes this fail.
TEST(BuiltinCatalogTest, ShippedCatalogLoadsWithTheBuiltInKeySet) {
  auto best = cl::load_best(cl::CatalogSource::single(tovelo_common::build_config::source_catalog_dir), std::nullopt,
                            cat::Platform::Macos, tovelo_common::build_config::catalog_keyset, nullptr);
  ASSERT_TRUE(best) << best.error().text();
  EXPECT_EQ(best->source, "builtin");
  const auto& fns = best->loaded.catalog.functions;
  const char* ids[] = {"system.health_scan", "system.device_info", "system.memory_pressure", "system.disk_space",
                       "battery.health", "system.top_apps", "printer.check_reachable", "network.dns_test",
                       "cleanup.scan", "cleanup.clean"};
  for (const char* id : ids) {
    const auto* f = best->loaded.catalog.function(id);
    ASSERT_NE(f, nullptr) << id;
    EXPECT_TRUE(std::holds_alternative<cat::ImplBuiltin>(*f->impl_for(cat::Platform::Macos))) << id;
    // cleanup.clean is the one id in this list expected to be an action; the other nine must be
    // checks.
    EXPECT_EQ(f->kind, std::string_view(id) == "cleanup.clean" ? cat::FunctionKind::Action : cat::FunctionKind::Check);
  }
  // A lower bound, so that functions can be added to the catalog without a change here.
  EXPECT_GE(fns.size(), 10u);
  EXPECT_EQ(best->loaded.catalog.function("cleanup.clean")->undo->strategy, cat::UndoStrategy::HoldingFolder);
}
