#pragma once
// The baseline of the built-in functions' benchmarks: one bare probe of a tool, and a timing
// loop that reports each benchmark's time in probes (counter x_probe). Register BM_BareProbe
// first so the baseline is measured before the others in the same run.

#include <atomic>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "app/functions/probe/probe.hpp"

namespace bench_baseline {

inline std::atomic<double> probe_ns{0};

inline double ns_per_iteration(std::chrono::steady_clock::time_point start, std::int64_t n) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(n);
}

// Runs `f` once per iteration; gives the number of iterations.
template <class F>
std::int64_t timed(benchmark::State& state, F f) {
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = f();
    benchmark::DoNotOptimize(r);
    ++n;
  }
  const double ns = ns_per_iteration(start, n);
  if (probe_ns.load() > 0) state.counters["x_probe"] = ns / probe_ns.load();
  return n;
}

inline void BM_BareProbe(benchmark::State& state) {
  using namespace std::chrono_literals;
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = functions::probe::probe_with("/bin/echo", {"probe"}, {}, 5s);
    benchmark::DoNotOptimize(out);
    ++n;
  }
  probe_ns = ns_per_iteration(start, n);
}

}  // namespace bench_baseline
