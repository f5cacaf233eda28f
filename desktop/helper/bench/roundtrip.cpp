// Requests per second of a trivial admin script through the helper's socket (warm schema cache),
// next to running the same script directly with the script runner, in the same run.
//
//   bench_helper_roundtrip [--benchmark_min_time=2]
// Prints the round trip's cost relative to the direct run at the end.

#include <chrono>
#include <cstdio>
#include <optional>

#include <benchmark/benchmark.h>

#include "common/catalog_loader/catalog_loader.hpp"
#include "helper/dispatch/call_runtime.hpp"
#include "helper/tests/helper_fixture.hpp"
#include "testing/support.hpp"

namespace {

using namespace tovelo_helper_testing;

// Both benchmarks add their wall time and iteration counts to a pair of global totals, and main
// turns these into a mean per run and a ratio once the benchmarks have finished. They share one
// lazily built world holding the test catalog, the running helper and a ready request line.
// Loading the catalog and warming the cache happen before each clock starts, so the totals cover
// the loops alone.
struct Totals {
  double seconds = 0;
  std::int64_t runs = 0;
};
Totals direct_totals, helper_totals;

// Members are destroyed in reverse order, so the helper object goes before the temporary directory
// that holds its socket and catalog. Keep tmp declared first.
struct World {
  tovelo_testing::TempDir tmp;
  std::string socket;
  std::optional<HelperProcess> helper;
  std::string line;
  World() {
    // The catalog is written before the helper starts and before the request line that refers to
    // it is built.
    write_test_catalog(tmp / "catalog");
    socket = (tmp / "run" / "h.sock").string();
    helper.emplace(TOVELO_HELPER_TESTKEYS_EXE, std::vector<std::string>{"--socket", socket},
                   std::vector<std::string>{"TOVELO_HELPER_PEER_POLICY=dev"}, tmp / "h.err", tmp / "h.out");
    if (!wait_for_socket(socket, std::chrono::seconds(20))) std::fputs("the helper did not start\n", stderr);
    line = request_line(tmp / "catalog", "admin.echo", R"({"name":"bench"})") + "\n";
  }
};

// Built on first use, so the helper is already started during the direct benchmark too and both
// are measured with it present.
World& world() {
  static World w;
  return w;
}

void BM_DirectScriptRun(benchmark::State& state) {
  auto& w = world();
  const auto dir = w.tmp / "catalog";
  auto loaded = tovelo_common::catalog_loader::load_catalog(tovelo_common::catalog_loader::CatalogSource::single(dir),
                                                            tovelo_common::catalog::Platform::Macos,
                                                            file_text(test_keys_dir() / "catalog_keyset.json"));
  if (!loaded) {
    state.SkipWithError("cannot load the test catalog");
    return;
  }
  auto script = loaded->script("admin.echo", tovelo_common::catalog::Platform::Macos);
  auto runtime = tovelo_helper::dispatch::catalog_runtime();
  const nlohmann::json params = {{"name", "bench"}};
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto o = runtime->run_script(*script, params, std::nullopt, 10, std::chrono::steady_clock::now());
    // Keeps the compiler from dropping the result as unused.
    benchmark::DoNotOptimize(o);
  }
  // Added rather than assigned, because the library may call this function several times with
  // different iteration counts.
  direct_totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  direct_totals.runs += state.iterations();
  state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_HelperRoundTrip(benchmark::State& state) {
  auto& w = world();
  // Warm the helper's schema cache first.
  exchange_raw(w.socket, w.line);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto reply = exchange_raw(w.socket, w.line);
    // A prefix test: rfind from position 0 can only match at the start. A reply with any other
    // beginning ends the benchmark with that reply as its error text.
    if (reply.rfind("{\"type\":\"outcome\",\"outcome\":{\"status\":\"ok\"", 0) != 0) {
      state.SkipWithError(reply.c_str());
      break;
    }
  }
  helper_totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  helper_totals.runs += state.iterations();
  state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Real time is needed for a fair rate, since work done in another process does not show in this
// process's CPU time.
BENCHMARK(BM_DirectScriptRun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HelperRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A filter that leaves out one benchmark leaves its runs at zero; the summary is then skipped
  // instead of dividing by zero.
  if (direct_totals.runs > 0 && helper_totals.runs > 0) {
    const double direct = direct_totals.seconds / static_cast<double>(direct_totals.runs);
    const double helper = helper_totals.seconds / static_cast<double>(helper_totals.runs);
    // With means of 2.0 ms direct and 2.5 ms through the helper, the ratio is 1.250 and the round
    // trip adds 25.0 %.
    std::printf("direct run %.3f ms, helper round trip %.3f ms: ratio %.3f (the round trip adds %.1f %%)\n",
                direct * 1e3, helper * 1e3, helper / direct, (helper / direct - 1.0) * 100.0);
  }
  return 0;
}
