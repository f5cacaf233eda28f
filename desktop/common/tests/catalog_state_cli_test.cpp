/*
 * Runs the catalog state program and the signing program through a shell and checks what they
 * print or leave on disk. The state program is given folders and a key set as arguments and
 * answers with one line of JSON, which run() collects for the tests to compare. Test catalogs are
 * signed with a throwaway key, so its key set is passed along with the folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/catalog_fixtures.hpp"
#include "signer/signer.hpp"
#include "testing/support.hpp"

namespace {

// The arguments go into a shell command as they stand, so callers put single quotes round paths
// and the key set. Error output and the exit status are dropped: a program that prints no result
// shows up as an empty string.
std::string run(const std::string& args) {
  std::string cmd = std::string(TOVELO_CATALOG_STATE_BIN) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

TEST(CatalogStateCliTest, BuiltInCatalogLoads) {
  std::string out = run("");
  // Just the start and the end are compared, since the version and the number of functions between
  // them change with the shipped catalog.
  EXPECT_EQ(out.rfind("{\"state\":\"loaded\",", 0), 0u) << out;
  EXPECT_NE(out.find("\"signed_by\":\"dev\",\"source\":\"builtin\"}"), std::string::npos) << out;
}

TEST(CatalogStateCliTest, ChangedScriptByteIsRejected) {
  tovelo_testing::TempDir tmp;
  auto key = tovelo_testing::throwaway_key();
  tovelo_testing::FixtureCatalog c;
  c.functions.push_back(tovelo_testing::fixture_script_function("wifi.forget", "scripts/forget.sh", "echo ok\n", "action"));
  c.scripts["scripts/forget.sh"] = "echo ok\n";
  tovelo_testing::write_signed_catalog(tmp.path(), c, key);
  const std::string args = "--catalog '" + tmp.path().string() + "' --key-set '" + key.key_set() + "'";
  EXPECT_EQ(run(args), "{\"state\":\"loaded\",\"version\":\"1\",\"functions\":1,\"signed_by\":\"dev\",\"source\":\"builtin\"}\n");
  // catalog.json and its signature stay as they were, so the refusal comes from the script's hash
  // alone.
  tovelo_testing::write_file(tmp / "scripts/forget.sh", "echo ok!\n");
  EXPECT_EQ(run(args),
            "{\"state\":\"rejected\",\"reason\":\"script check failed: wifi.forget: script scripts/forget.sh does not "
            "match its hash\"}\n");
}

TEST(CatalogStateCliTest, AnUpdateNeedingABuiltInTheAppLacksIsRefused) {
  tovelo_testing::TempDir tmp;
  auto key = tovelo_testing::throwaway_key();
  tovelo_testing::FixtureCatalog builtin;
  builtin.functions.push_back(tovelo_testing::fixture_script_function("a.check", "scripts/a.sh", "echo a\n"));
  builtin.scripts["scripts/a.sh"] = "echo a\n";
  tovelo_testing::write_signed_catalog(tmp / "builtin", builtin, key);
  auto newer = builtin;
  newer.version = "2";
  newer.signed_at = "2026-06-01T00:00:00Z";
  newer.functions.push_back(tovelo_testing::fixture_function("net.not_built_in"));
  // The update is signed later than the built-in catalog, so its age cannot keep it out;
  // net.not_built_in does. The program then falls back to version 1 and still reports loaded.
  tovelo_testing::write_signed_catalog(tmp / "updates" / "u1", newer, key);
  const std::string args = "--catalog '" + (tmp / "builtin").string() + "' --updates '" + (tmp / "updates").string() +
                           "' --key-set '" + key.key_set() + "'";
  EXPECT_EQ(run(args), "{\"state\":\"loaded\",\"version\":\"1\",\"functions\":1,\"signed_by\":\"dev\",\"source\":\"builtin\"}\n");
  // Without the built-in it lacks, the same update is taken.
  newer.functions.erase(newer.functions.end() - 1);
  tovelo_testing::write_signed_catalog(tmp / "updates" / "u1", newer, key);
  EXPECT_EQ(run(args), "{\"state\":\"loaded\",\"version\":\"2\",\"functions\":1,\"signed_by\":\"dev\",\"source\":\"update:u1\"}\n");
}

TEST(SignCliTest, RefusesScriptPathsTheLoaderRefuses) {
  tovelo_testing::TempDir tmp;
  auto key = tovelo_testing::throwaway_key();
  const auto key_file = tmp / "dev.key";
  ASSERT_TRUE(tovelo_tools::write_secret_key_file(key_file, key));
  const std::string outside = "echo outside\n";
  // Seen from the catalog folder, the three refused paths lead to this one file. It exists and its
  // text is the one given to the record, so the path itself is the ground for refusal.
  tovelo_testing::write_file(tmp / "outside.sh", outside);
  struct Case {
    std::string file;
    bool signs;
  };
  for (const Case& c : {Case{"../outside.sh", false}, Case{(tmp / "outside.sh").string(), false},
                        Case{"scripts/../../outside.sh", false}, Case{"scripts/in.sh", true}}) {
    SCOPED_TRACE(c.file);
    const auto dir = tmp / "cat";
    // Clears a signature written for an earlier row, which would make a refused row look signed.
    std::filesystem::remove_all(dir);
    tovelo_testing::write_file(dir / "scripts" / "in.sh", outside);
    nlohmann::json doc{{"format", 1},
                       {"version", "1"},
                       {"functions", {tovelo_testing::fixture_script_function("a.run", c.file, outside)}}};
    tovelo_testing::write_file(dir / "catalog.json", doc.dump());
    const std::string cmd = std::string(TOVELO_SIGN_BIN) + " catalog '" + dir.string() + "' '" + key_file.string() +
                            "' >/dev/null 2>&1";
    // A refusal has to show twice: in a non-zero status here and in the absence of a signature
    // file below.
    EXPECT_EQ(std::system(cmd.c_str()) == 0, c.signs);
    EXPECT_EQ(std::filesystem::exists(dir / "catalog.sig.json"), c.signs);
  }
}
