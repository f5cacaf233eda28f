// The function registry: dispatch by platform, admin need and implementation; clipping, timing,
// undo of built-in functions and script runs through the real shell.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/language/language.hpp"
#include "app/core/runtime/runtime.hpp"
#include "app/core/words/words.hpp"
#include "common/crypto/crypto.hpp"
#include "testing/support.hpp"

namespace {

namespace catalog = tovelo_common::catalog;
namespace rt = tovelo_common::runtime;
using core::runtime::Builtin;
using core::runtime::BuiltinResult;
using core::runtime::Runtime;
using rt::FunctionOutcome;

// Returns a preset result. The "echo" parameter is copied into it, so a test can see that the
// call's parameters reached the function.
class Fixed final : public Builtin {
 public:
  explicit Fixed(nlohmann::json result, std::chrono::milliseconds pause = {}) : result_(std::move(result)), pause_(pause) {}
  BuiltinResult run(const nlohmann::json& params) const override {
    // The pause gives the run a known minimum length for the timing test.
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
    // Works on a copy: run() is const, and an echo must not stay in the preset result for the next
    // call.
    nlohmann::json r = result_;
    if (params.contains("echo")) r["echo"] = params["echo"];
    return r;
  }

 private:
  nlohmann::json result_;
  std::chrono::milliseconds pause_;
};

// Fails on run but has its own undo, which wraps the data it receives so that a test can compare
// exactly what was passed.
class Failing final : public Builtin {
 public:
  BuiltinResult run(const nlohmann::json&) const override {
    return std::unexpected(core::runtime::BuiltinError{"probe_failed", "the probe broke"});
  }
  BuiltinResult undo(const nlohmann::json& data) const override { return nlohmann::json{{"undid", data}}; }
};

// ImplBuiltin gets no content here; the code to run is found by the function's id among those
// given to register_().
catalog::CatalogFunction builtin_fn(std::string id) {
  catalog::CatalogFunction f;
  f.id = std::move(id);
  f.kind = catalog::FunctionKind::Action;
  f.platforms = {catalog::Platform::Macos};
  f.impl[catalog::Platform::Macos] = catalog::ImplBuiltin{};
  f.timeout_sec = 10;
  return f;
}

struct Loaded {
  tovelo_common::catalog_loader::LoadedCatalog c;
  // The id must be in the catalog, as the lookup is dereferenced directly. The reference points
  // into this object, which has to outlive it.
  const catalog::CatalogFunction& fn(std::string_view id) const { return *c.catalog.function(id); }
};

Loaded make_catalog(const std::filesystem::path& dir) {
  Loaded l;
  l.c.catalog.format = 1;
  l.c.catalog.version = "1";
  l.c.catalog_dir = dir;
  l.c.scripts_base = dir;
  auto& fns = l.c.catalog.functions;
  fns.push_back(builtin_fn("demo.ok"));
  fns.push_back(builtin_fn("demo.big"));
  fns.push_back(builtin_fn("demo.fail"));
  // SetUp registers nothing under this id, which is what produces "not_implemented".
  fns.push_back(builtin_fn("network.dns_test"));
  auto win = builtin_fn("win.only");
  win.platforms = {catalog::Platform::Windows};
  // builtin_fn() filled in a macOS entry; without the clear this function would still have an
  // implementation for the runtime's platform.
  win.impl.clear();
  win.impl[catalog::Platform::Windows] = catalog::ImplBuiltin{};
  fns.push_back(win);
  auto admin = builtin_fn("demo.admin");
  admin.needs_admin = true;
  fns.push_back(admin);
  // Prints its environment as JSON. Unset variables fall back to "0" and null; the undo data is
  // inserted without quotes and so stays a JSON value, while n is always a string.
  const std::string script =
      "print -r -- \"{\\\"undo\\\":\\\"${TVL_UNDO:-0}\\\",\\\"data\\\":${TVL_UNDO_DATA:-null},\\\"n\\\":\\\"$TVL_PARAM_N\\\"}\"\n";
  tovelo_testing::write_file(dir / "scripts/echo.zsh", script);
  auto sc = builtin_fn("demo.script");
  // The hash is computed from the same text that was written to the file, so the two agree when
  // the script is edited.
  sc.impl[catalog::Platform::Macos] = catalog::ImplScript{"scripts/echo.zsh", tovelo_common::crypto::sha256_hex(script)};
  fns.push_back(sc);
  return l;
}

// A helper client whose socket does not exist, with a restart that is never needed.
core::helper_client::HelperClient absent_helper(const std::filesystem::path& dir) {
  // Nothing creates no.sock, so a call sent to the helper comes back as "helper_not_installed".
  return core::helper_client::HelperClient(
      (dir / "no.sock").string(), []() -> std::expected<void, std::string> { return {}; }, [] { return false; }, {},
      true);
}

rt::PreparedCall call_of(const catalog::CatalogFunction& f, nlohmann::json params = nlohmann::json::object()) {
  // Keeps a pointer to `f`, so the catalog must live as long as the prepared call.
  return rt::PreparedCall{"c1", f.id, std::nullopt, std::move(params), &f};
}

const FunctionOutcome::Error& error_of(const FunctionOutcome& o) {
  // Static because the function returns a reference: the placeholder must outlive the call. Its
  // code matches no expected one, so an unexpected success shows up as a readable mismatch.
  static const FunctionOutcome::Error none{"<not an error>", ""};
  const auto* e = std::get_if<FunctionOutcome::Error>(&o.value);
  return e != nullptr ? *e : none;
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.register_("demo.ok", std::make_unique<Fixed>(nlohmann::json{{"fine", true}}));
    runtime_.register_("demo.fail", std::make_unique<Failing>());
    // A local run would succeed with {"local": true}; the expected helper error therefore shows
    // that the admin need is decided before the registered function is used.
    runtime_.register_("demo.admin", std::make_unique<Fixed>(nlohmann::json{{"local", true}}));
  }
  // Declared first, because the next two members are built from its path, and so removed last.
  tovelo_testing::TempDir tmp_;
  Loaded cat_ = make_catalog(tmp_.path());
  Runtime runtime_ = Runtime::new_(catalog::Platform::Macos, absent_helper(tmp_.path()));
};

TEST_F(RuntimeTest, DispatchesByPlatformAdminNeedAndImplementation) {
  auto ok = runtime_.run(cat_.c, call_of(cat_.fn("demo.ok"), {{"echo", "x"}}));
  const auto* r = std::get_if<FunctionOutcome::Ok>(&ok.value);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, (nlohmann::json{{"echo", "x"}, {"fine", true}}));

  struct Case {
    std::string id, code, message;
  };
  const std::vector<Case> cases = {
      {"demo.fail", "probe_failed", "the probe broke"},
      {"win.only", "wrong_platform", "This function does not run on this platform."},
      {"network.dns_test", "not_implemented", "network.dns_test is not built into this version yet."},
      // Built in here, but an admin function goes to the helper, whose outcome comes back as it is.
      {"demo.admin", "helper_not_installed", "This needs the admin helper, which is not installed."},
  };
  for (const auto& c : cases) {
    // `auto` copies the error while the temporary outcome still exists; a reference would point
    // into a destroyed object.
    auto e = error_of(runtime_.run(cat_.c, call_of(cat_.fn(c.id))));
    EXPECT_EQ(e.code, c.code) << c.id;
    EXPECT_EQ(e.message, c.message) << c.id;
  }
  // Undo makes the same platform check as run.
  EXPECT_EQ(error_of(runtime_.run_undo(cat_.c, rt::PreparedUndo{{}, &cat_.fn("win.only"), {}})).code, "wrong_platform");
}

TEST_F(RuntimeTest, LargeResultIsClippedAndTheRunIsTimed) {
  nlohmann::json big{{"text", std::string(10'000, 'a')}};
  runtime_.register_("demo.big", std::make_unique<Fixed>(big, std::chrono::milliseconds(30)));
  auto o = runtime_.run(cat_.c, call_of(cat_.fn("demo.big")));
  const auto* r = std::get_if<FunctionOutcome::Ok>(&o.value);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, rt::clip(big));
  // Comparing with clip() alone would also pass if nothing were cut; the flag proves that 10,000
  // characters were over the limit.
  EXPECT_EQ(r->result.value("truncated", false), true);
  // Only a lower bound holds, since sleep_for may take longer than the 30 ms asked for.
  EXPECT_GE(r->duration_ms, 30u);
}

TEST_F(RuntimeTest, RegisteringAgainReplacesTheFirst) {
  runtime_.register_("demo.ok", std::make_unique<Fixed>(nlohmann::json{{"second", 2}}));
  auto o = runtime_.run(cat_.c, call_of(cat_.fn("demo.ok")));
  EXPECT_EQ(std::get<FunctionOutcome::Ok>(o.value).result, (nlohmann::json{{"second", 2}}));
  EXPECT_TRUE(runtime_.is_registered("demo.ok"));
  // Ids match exactly: a trailing blank makes another id.
  EXPECT_FALSE(runtime_.is_registered("demo.ok "));
}

TEST_F(RuntimeTest, BuiltinUndoDefaultsToNoUndoInTheCurrentLanguage) {
  const nlohmann::json data{{"params", nlohmann::json::object()}, {"result", nlohmann::json::object()}};
  auto e = error_of(runtime_.run_undo(cat_.c, rt::PreparedUndo{data, &cat_.fn("demo.ok"), nlohmann::json::object()}));
  EXPECT_EQ(e.code, "no_undo");
  EXPECT_EQ(e.message, "This change cannot be undone.");

  core::language::remember("de");
  auto de = error_of(runtime_.run_undo(cat_.c, rt::PreparedUndo{data, &cat_.fn("demo.ok"), nlohmann::json::object()}));
  // Set back right after the call, because the remembered language is not part of the fixture and
  // would carry over into later tests.
  core::language::remember("en");
  EXPECT_EQ(de.code, "no_undo");
  EXPECT_EQ(de.message, core::words::GERMAN[core::words::CANNOT_BE_UNDONE]);
  // Makes sure the German text really differs, so the check above cannot pass with the English
  // one.
  EXPECT_NE(de.message, e.message);

  // A built-in function with its own undo gets the undo data.
  auto own = runtime_.run_undo(cat_.c, rt::PreparedUndo{data, &cat_.fn("demo.fail"), nlohmann::json::object()});
  EXPECT_EQ(std::get<FunctionOutcome::Ok>(own.value).result, (nlohmann::json{{"undid", data}}));
}

TEST_F(RuntimeTest, ScriptRunsAndUndoesThroughTheShell) {
  auto run = runtime_.run(cat_.c, call_of(cat_.fn("demo.script"), {{"n", "7"}}));
  ASSERT_TRUE(std::holds_alternative<FunctionOutcome::Ok>(run.value)) << error_of(run).message;
  // Parsed JSON is compared, so the order of the members does not matter. An ordinary run shows
  // the script's fallbacks: undo "0" and data null.
  EXPECT_EQ(std::get<FunctionOutcome::Ok>(run.value).result,
            nlohmann::json::parse(R"({"data":null,"n":"7","undo":"0"})"));

  const nlohmann::json data{{"params", {{"n", "7"}}}, {"result", {{"k", 1}}}};
  // The data and the parameters are passed separately: the script sees the first as JSON in
  // TVL_UNDO_DATA and reads "7" from TVL_PARAM_N.
  auto undo = runtime_.run_undo(cat_.c, rt::PreparedUndo{data, &cat_.fn("demo.script"), {{"n", "7"}}});
  ASSERT_TRUE(std::holds_alternative<FunctionOutcome::Ok>(undo.value)) << error_of(undo).message;
  // The nested data comes back equal after its way through the environment and the script's
  // output, and undo is now "1".
  EXPECT_EQ(std::get<FunctionOutcome::Ok>(undo.value).result,
            (nlohmann::json{{"data", data}, {"n", "7"}, {"undo", "1"}}));
}

}  // namespace
