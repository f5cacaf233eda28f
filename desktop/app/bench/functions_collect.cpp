// The built-in system functions end to end on this machine (the observations for a health scan,
// device info, memory pressure, disk space and the process listing of top apps), each next to the
// bare probe of one tool in the same run. The counter x_probe is the run's time in probes.

#include <atomic>
#include <chrono>

#include <benchmark/benchmark.h>

#include "app/functions/apps/apps.hpp"
#include "app/functions/probe/probe.hpp"
#include "app/functions/system/builtins.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<double> probe_ns{0};

double ns_per_iteration(std::chrono::steady_clock::time_point start, std::int64_t n) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(n);
}

void BM_BareProbe(benchmark::State& state) {
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = functions::probe::probe_with("/bin/echo", {"probe"}, {}, 5s);
    benchmark::DoNotOptimize(out);
    ++n;
  }
  probe_ns = ns_per_iteration(start, n);
}
BENCHMARK(BM_BareProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

template <class F>
void timed(benchmark::State& state, F f) {
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = f();
    benchmark::DoNotOptimize(r);
    ++n;
  }
  if (probe_ns.load() > 0) state.counters["x_probe"] = ns_per_iteration(start, n) / probe_ns.load();
}

void BM_Collect(benchmark::State& state) {
  const auto source = functions::system::this_system();
  timed(state, [&] { return source->collect(); });
}
BENCHMARK(BM_Collect)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HealthScan(benchmark::State& state) {
  const functions::system::HealthScan scan;
  timed(state, [&] { return scan.run(nlohmann::json::object()); });
}
BENCHMARK(BM_HealthScan)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DeviceMemoryDisk(benchmark::State& state) {
  const functions::system::DeviceInfo device;
  const functions::system::MemoryPressure memory;
  const functions::system::DiskSpace disk;
  timed(state, [&] {
    return std::array{*device.run({}), *memory.run({}), *disk.run({})};
  });
}
BENCHMARK(BM_DeviceMemoryDisk)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TopApps(benchmark::State& state) {
  const functions::apps::TopApps top;
  timed(state, [&] { return top.run(nlohmann::json::object()); });
  state.counters["processes"] = static_cast<double>(functions::apps::this_system()->snapshot(false, false).rows.size());
}
BENCHMARK(BM_TopApps)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
