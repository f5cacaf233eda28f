// Validating a typical parameter object: with a validator compiled once and cached, through the
// parameter checker (lock, cache lookup, schema comparison), and compiling the schema every time.
// Prints calls per second and the ratio of each to compiling every time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/runtime/call_checks.hpp"
#include "common/schema/schema.hpp"

namespace {

using nlohmann::json;

// Parsed once and shared, so no benchmark times the parsing of the schema text.
const json& schema() {
  static const json s = json::parse(R"({
    "type": "object",
    "properties": {
      "ssid": {"type": "string", "minLength": 1, "maxLength": 32},
      "interface": {"type": "string", "pattern": "^en[0-9]+$"},
      "timeout": {"type": "integer", "minimum": 1, "maximum": 120},
      "mode": {"enum": ["auto", "manual"]},
      "retry": {"type": "boolean"}
    },
    "required": ["ssid", "interface"],
    "additionalProperties": false
  })");
  return s;
}

// Meets every rule of the schema, so validation cannot end early on an error: "en0" fits the
// pattern, 30 lies within 1 to 120 and "auto" is in the list. Keep it valid when the schema
// changes.
const json& params() {
  static const json p = json::parse(R"({"ssid": "WIFI_3", "interface": "en0", "timeout": 30, "mode": "auto", "retry": true})");
  return p;
}

void BM_ValidateCached(benchmark::State& state) {
  // Compiled before the loop, so only validate() is timed.
  auto v = tovelo_common::schema::Validator::compile(schema());
  if (!v) {
    state.SkipWithError(v.error().message.c_str());
    // Must leave here, because the loop dereferences the validator.
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(v->validate(params()));
  state.SetItemsProcessed(state.iterations());
}

void BM_ParamCheckerCached(benchmark::State& state) {
  tovelo_common::catalog::CatalogFunction f;
  f.id = "network.join";
  f.params = schema();
  // Lives across all iterations, and version, function and schema stay the same, so calls after
  // the first can use the cached validator.
  tovelo_common::runtime::ParamChecker checker;
  for (auto _ : state) benchmark::DoNotOptimize(checker.validate("1", f, params()));
  state.SetItemsProcessed(state.iterations());
}

// The base of the ratios: compiling is inside the loop and is paid on each call.
void BM_CompileEveryTime(benchmark::State& state) {
  for (auto _ : state) {
    auto v = tovelo_common::schema::Validator::compile(schema());
    benchmark::DoNotOptimize(v->validate(params()));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ValidateCached);
BENCHMARK(BM_ParamCheckerCached);
BENCHMARK(BM_CompileEveryTime);

// Notes the time of each run while still printing the usual table, so main can work out ratios
// afterwards.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Failed runs are left out. No benchmark here sets a unit, so times are in nanoseconds and
    // dividing by 1e9 gives seconds: 500 ns becomes 5e-7, or 2,000,000 calls per second.
    for (const auto& r : runs)
      if (!r.error_occurred) seconds_per_call[r.benchmark_name()] = r.GetAdjustedRealTime() / 1e9;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds_per_call;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.seconds_per_call;
  // Can be absent, for example when a command-line filter leaves that benchmark out; the ratio is
  // then not printed.
  auto base = t.find("BM_CompileEveryTime");
  for (const char* name : {"BM_ValidateCached", "BM_ParamCheckerCached", "BM_CompileEveryTime"}) {
    auto it = t.find(name);
    if (it == t.end()) continue;
    std::printf("%-24s %12.0f calls/s", name, 1.0 / it->second);
    // Above 1 means faster than compiling every time: 50 us against 1 us prints 50.0x, and the
    // base itself prints 1.0x.
    if (base != t.end()) std::printf("   %8.1fx compiling every time", base->second / it->second);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
