// One run_script of an empty script, next to the floor: a bare posix_spawn + waitpid of
// /bin/zsh -f on the same file. The interleaved benchmark times both in turn and reports their
// ratio (goal: at most 1.2). A last one measures how late a timed-out run returns.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "common/crypto/crypto.hpp"
#include "common/runtime/script_runner.hpp"
#include "testing/support.hpp"

namespace rt = tovelo_common::runtime;
using namespace std::chrono_literals;

namespace {

// Both scripts are written once and reused. Each hash is computed from the same content that goes
// into the file, so change the two together.
struct Fixture {
  tovelo_testing::TempDir dir;
  tovelo_common::catalog_loader::LoadedCatalog::ScriptRef empty;
  tovelo_common::catalog_loader::LoadedCatalog::ScriptRef sleeper;
  Fixture() {
    empty = {dir / "empty.zsh", tovelo_common::crypto::sha256_hex("")};
    tovelo_testing::write_file(empty.path, "");
    // Far longer than the 100 ms limit used below, so the script cannot finish before the timeout.
    const std::string sleep = "sleep 30\n";
    sleeper = {dir / "sleep.zsh", tovelo_common::crypto::sha256_hex(sleep)};
    tovelo_testing::write_file(sleeper.path, sleep);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_script_once() {
  auto o = rt::run_script(fixture().empty, nlohmann::json::object(), std::nullopt, 30s, std::chrono::steady_clock::now());
  // An empty script prints no object.
  if (!std::holds_alternative<rt::FunctionOutcome::Error>(o.value)) std::abort();
}

void bare_spawn_once() {
  std::string path = fixture().empty.path.string();
  char arg0[] = "/bin/zsh";
  char arg1[] = "-f";
  // posix_spawn takes pointers to non-const char, hence the local arrays and the copied path. The
  // list must end with a null pointer.
  char* argv[] = {arg0, arg1, path.data(), nullptr};
  // An empty environment, so nothing inherited adds to the floor.
  char* envp[] = {nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself and not -1, so any non-zero value is a failure.
  if (::posix_spawn(&pid, "/bin/zsh", nullptr, nullptr, argv, envp) != 0) std::abort();
  int status = 0;
  // Tries again when a signal interrupts the wait. The child has to be reaped before the clock
  // stops, or the measurement would miss its run time.
  while (::waitpid(pid, &status, 0) < 0) {
  }
}

void BM_BareSpawnWaitpid(benchmark::State& state) {
  for (auto _ : state) bare_spawn_once();
}
BENCHMARK(BM_BareSpawnWaitpid)->Unit(benchmark::kMicrosecond);

void BM_RunScriptEmpty(benchmark::State& state) {
  for (auto _ : state) run_script_once();
}
BENCHMARK(BM_RunScriptEmpty)->Unit(benchmark::kMicrosecond);

// Taking turns exposes both to the same changes in machine load, which makes the ratio steadier
// than comparing two separate benchmarks.
void BM_RunScriptVsBare(benchmark::State& state) {
  std::chrono::nanoseconds bare{0}, runner{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bare_spawn_once();
    auto t1 = std::chrono::steady_clock::now();
    run_script_once();
    auto t2 = std::chrono::steady_clock::now();
    bare += t1 - t0;
    runner += t2 - t1;
  }
  // A ratio of total times: 5 ms bare against 6 ms for the runner gives 1.2.
  state.counters["ratio"] = static_cast<double>(runner.count()) / static_cast<double>(bare.count());
  // Nanoseconds over 1e3 are microseconds, then divided by the iterations for the average of one
  // run.
  state.counters["bare_us"] = static_cast<double>(bare.count()) / 1e3 / static_cast<double>(state.iterations());
  state.counters["run_script_us"] = static_cast<double>(runner.count()) / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunScriptVsBare)->Unit(benchmark::kMicrosecond);

void BM_TimeoutLateness(benchmark::State& state) {
  constexpr auto limit = 100ms;
  std::chrono::nanoseconds late{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto o = rt::run_script(fixture().sleeper, nlohmann::json::object(), std::nullopt, limit, t0);
    // Only the time beyond the limit counts: a return after 103 ms adds 3 ms. The runner gets the
    // same t0, so both measure from one start.
    late += std::chrono::steady_clock::now() - t0 - limit;
    if (!std::holds_alternative<rt::FunctionOutcome::Timeout>(o.value)) std::abort();
  }
  state.counters["late_ms"] = static_cast<double>(late.count()) / 1e6 / static_cast<double>(state.iterations());
}
// Each run lasts at least the 100 ms limit, so a fixed count of ten keeps the total near one
// second.
BENCHMARK(BM_TimeoutLateness)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
