// Calls per second of a trivial check built-in through the app core (call checks, alias
// restoring, run, result filter, activity row) next to calling the built-in directly, in the same
// run. The counter added_us_per_call is what the core adds to one call (wall time).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/core/app_core/core.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"

namespace {

class Trivial final : public core::runtime::Builtin {
 public:
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override {
    return nlohmann::json{{"ok", true}, {"n", params.value("n", 0)}};
  }
};

const nlohmann::json params{{"n", 1}};
std::atomic<double> direct_ns_per_call{0};

void BM_BuiltinDirect(benchmark::State& state) {
  const Trivial builtin;
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = builtin.run(params);
    benchmark::DoNotOptimize(r);
    ++n;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  direct_ns_per_call = ns / static_cast<double>(n);
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_BuiltinDirect);

// Arguments: whether to record; whether the database lives in memory-backed /dev/shm (so the
// disk's flush on every commit does not hide the core's own cost).
void BM_RunFunction(benchmark::State& state) {
  const bool record = state.range(0) != 0;
  const bool shm = state.range(1) != 0;
  tovelo_testing::TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::optional<std::filesystem::path> shm_dir;
  if (shm) {
    std::error_code ec;
    shm_dir = std::filesystem::path("/dev/shm") / ("tovelo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*shm_dir, ec);
    if (ec) {
      state.SkipWithError("no /dev/shm");
      return;
    }
    data = *shm_dir;
  }
  auto key = tovelo_testing::throwaway_key();
  tovelo_testing::FixtureCatalog c;
  auto f = tovelo_testing::fixture_function("bench.trivial", "check");
  f["params"] = {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}};
  c.functions = {f};
  tovelo_testing::write_signed_catalog(tmp / "catalog", c, key);
  auto opened = core::Core::open(data / "tovelo.sqlite");
  if (!opened) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  auto& app = **opened;
  app.runtime().register_("bench.trivial", std::make_unique<Trivial>());
  app.load_catalog(tovelo_common::catalog_loader::CatalogSource::single(tmp / "catalog"), std::nullopt, key.key_set());
  const tovelo_common::runtime::Call call{"call-1", "bench.trivial", std::string("p-1"), params};
  if (!std::holds_alternative<tovelo_common::runtime::FunctionOutcome::Ok>(app.run_function(call, true).outcome.value)) {
    state.SkipWithError("the trivial check did not run");
    return;
  }
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = app.run_function(call, record);
    benchmark::DoNotOptimize(r);
    ++n;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(n);
  state.counters["added_us_per_call"] = (ns / static_cast<double>(n) - direct_ns_per_call.load()) / 1000.0;
  opened->reset();
  if (shm_dir) {
    std::error_code ec;
    std::filesystem::remove_all(*shm_dir, ec);
  }
}
BENCHMARK(BM_RunFunction)->ArgNames({"record", "shm"})->Args({1, 0})->Args({1, 1})->Args({0, 0})->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
