#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"

namespace {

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
  tovelo_testing::write_file(tmp / "scripts/forget.sh", "echo ok!\n");
  EXPECT_EQ(run(args),
            "{\"state\":\"rejected\",\"reason\":\"script check failed: wifi.forget: script scripts/forget.sh does not "
            "match its hash\"}\n");
}
