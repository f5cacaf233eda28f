// The official JSON Schema Test Suite, read from the shared test data at test time.

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/schema/schema.hpp"
#include "testing/support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovelo_common::schema::Dialect;
using tovelo_common::schema::Options;
using tovelo_common::schema::Registry;
using tovelo_common::schema::Validator;

fs::path suite_dir() { return tovelo_testing::shared_dir() / "testdata" / "json-schema-test-suite"; }

// The suite's remote documents, served from disk under the address the suite expects.
Registry remotes() {
  Registry reg;
  fs::path root = suite_dir() / "remotes";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    // The path below the root becomes the tail of the address, so a/b.json on disk is registered
    // under a/b.json on the server. generic_string keeps forward slashes on platforms whose own
    // separator differs.
    std::string rel = fs::relative(e.path(), root).generic_string();
    reg.add("http://localhost:1234/" + rel, json::parse(tovelo_testing::read_file(e.path())));
  }
  return reg;
}

struct Draft {
  const char* folder;
  Dialect dialect;
};

TEST(SchemaSuiteTest, PassesEveryRequiredTest) {
  // A fatal assertion, because the directory iterators below would throw if the folder were
  // absent.
  ASSERT_TRUE(fs::is_directory(suite_dir() / "tests")) << "the suite is not at " << suite_dir();
  // One registry serves all the drafts. The options hold just a pointer to it, so it has to
  // outlive the loop.
  const Registry reg = remotes();
  const Draft drafts[] = {{"draft4", Dialect::Draft4},
                          {"draft6", Dialect::Draft6},
                          {"draft7", Dialect::Draft7},
                          {"draft2019-09", Dialect::Draft2019_09},
                          {"draft2020-12", Dialect::Draft2020_12}};
  std::size_t total_failed = 0;
  for (const auto& draft : drafts) {
    Options opt;
    // Applies to suite schemas that do not name their own dialect through $schema.
    opt.default_dialect = draft.dialect;
    opt.registry = &reg;
    std::size_t passed = 0, failed = 0;
    std::vector<fs::path> files;
    // This iterator does not descend, so the suite's optional subfolder is left out and only the
    // required tests are run.
    for (const auto& e : fs::directory_iterator(suite_dir() / "tests" / draft.folder))
      if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the failure list in the same order from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      json groups = json::parse(tovelo_testing::read_file(file));
      for (const auto& group : groups) {
        auto validator = Validator::compile(group.at("schema"), opt);
        for (const auto& t : group.at("tests")) {
          bool expected = t.at("valid").get<bool>();
          bool ok;
          std::string detail;
          // A schema that does not compile fails each test of its group, including those that
          // expect "invalid". Otherwise a refusal to compile would pass for a correct rejection.
          if (!validator) {
            ok = false;
            detail = "does not compile: " + validator.error().message;
          } else {
            auto err = validator->validate(t.at("data"));
            bool valid = !err.has_value();
            // Both entry points are checked: is_valid has to agree with validate, and a
            // disagreement counts as a failure even when validate alone is right.
            ok = valid == expected && validator->is_valid(t.at("data")) == valid;
            if (!ok) detail = valid ? "valid, expected invalid" : "invalid (" + err->message() + "), expected valid";
          }
          if (ok) {
            ++passed;
          } else {
            ++failed;
            // A non-fatal failure, so a single run lists each mismatch and the totals still get
            // printed.
            ADD_FAILURE() << draft.folder << "/" << file.filename().string() << ": "
                          << group.at("description").get<std::string>() << " / "
                          << t.at("description").get<std::string>() << ": " << detail;
          }
        }
      }
    }
    std::cout << fmt::format("{}: {} passed, {} failed\n", draft.folder, passed, failed);
    total_failed += failed;
  }
  EXPECT_EQ(total_failed, 0u);
}

}  // namespace
