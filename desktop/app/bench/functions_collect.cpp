// The built-in system functions end to end on this machine (the observations for a health scan,
// device info, memory pressure, disk space and the process listing of top apps), each next to the
// bare probe of one tool in the same run. The counter x_probe is the run's time in probes.

#include <array>

#include <benchmark/benchmark.h>

#include "app/bench/probe_baseline.hpp"
#include "app/functions/apps/apps.hpp"
#include "app/functions/system/builtins.hpp"

namespace {

using bench_baseline::timed;

BENCHMARK(bench_baseline::BM_BareProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
