// The process listing's parser and the grouping into apps with 1,000 processes, next to the bare
// probe of one tool (the ps run itself costs at least that) in the same run. The counter x_probe
// is the time of one parse or grouping in probes.

#include <string>

#include <benchmark/benchmark.h>

#include "app/bench/probe_baseline.hpp"
#include "app/functions/apps/apps.hpp"

namespace {

// A ps listing like a busy Mac's: apps with helpers in nested bundles, daemons and tools.
std::string ps_text(int processes) {
  std::string text = "  PID  %CPU    RSS COMM\n";
  for (int i = 0; i < processes; ++i) {
    const int app = i % 40;
    std::string command;
    switch (i % 4) {
      case 0: command = "/Applications/App" + std::to_string(app) + ".app/Contents/MacOS/App" + std::to_string(app); break;
      case 1:
        command = "/Applications/App" + std::to_string(app) + ".app/Contents/Frameworks/App Helper (Renderer).app/Contents/MacOS/App Helper (Renderer)";
        break;
      case 2: command = "/usr/libexec/daemon" + std::to_string(i % 97); break;
      default: command = "/opt/homebrew/bin/tool" + std::to_string(i); break;
    }
    text += std::to_string(1000 + i) + " " + std::to_string(i % 13) + ".5 " + std::to_string(10000 + i * 7) + " " + command + "\n";
  }
  return text;
}

std::string lsappinfo_text() {
  std::string text;
  for (int app = 0; app < 40; ++app) {
    text += " " + std::to_string(app + 1) + ") \"App" + std::to_string(app) + "\" ASN:0x0-0x" + std::to_string(app) + ":\n";
    text += "    bundleID=\"com.example.app" + std::to_string(app) + "\"\n";
    text += "    bundle path=\"/Applications/App" + std::to_string(app) + ".app\"\n";
    text += "    pid = " + std::to_string(1000 + app * 4) + " type=\"Foreground\"\n";
  }
  return text;
}

BENCHMARK(bench_baseline::BM_BareProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ParsePs(benchmark::State& state) {
  const std::string text = ps_text(1000);
  const std::int64_t n = bench_baseline::timed(state, [&] { return functions::apps::parse_ps(text); });
  state.SetItemsProcessed(n * 1000);
}
BENCHMARK(BM_ParsePs)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Grouping(benchmark::State& state) {
  const auto rows = functions::apps::parse_ps(ps_text(1000));
  const auto ids = functions::apps::parse_lsappinfo(lsappinfo_text());
  const std::int64_t n =
      bench_baseline::timed(state, [&] { return functions::apps::top_apps(rows, nullptr, ids, "cpu", 10); });
  state.SetItemsProcessed(n * 1000);
}
BENCHMARK(BM_Grouping)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
