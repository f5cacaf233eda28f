// Reading a 1 MiB catalog with the strict reader, next to nlohmann::json::parse of the same bytes,
// and verifying its signature.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "common/catalog/catalog.hpp"
#include "common/json/reader.hpp"
#include "common/signing/signing.hpp"
#include "signer/signer.hpp"

namespace {

// Built once on the first call and then shared, so the benchmarks read identical bytes. Each of
// them fetches it before its timed loop, which keeps the slow construction out of the results.
const std::string& catalog_text() {
  static const std::string text = [] {
    nlohmann::json functions = nlohmann::json::array();
    std::string doc;
    // The size is taken from the finished text, not estimated. The loop stops at the first
    // document of at least 1,048,576 bytes, so the result is over by less than one entry.
    for (int i = 0; doc.size() < (1u << 20); ++i) {
      nlohmann::json f = {
          {"id", "group.function_" + std::to_string(i)},
          {"kind", i % 3 == 0 ? "action" : "check"},
          {"title", "Function number " + std::to_string(i)},
          {"summary", "Looks at something on the Mac and reports what it found, in a few words \u00e9\u00fc."},
          {"platforms", {"macos", "windows"}},
          {"risk", "low"},
          {"needs_admin", i % 7 == 0},
          {"permission_group", "network"},
          {"params",
           {{"type", "object"},
            {"properties", {{"ssid", {{"type", "string"}, {"maxLength", 32}}}, {"count", {{"type", "integer"}}}}},
            {"required", {"ssid"}}}},
          {"aliases", {{"ssid", "wifi"}}},
          {"returns", {{"type", "object"}, {"properties", {{"ok", {{"type", "boolean"}}}}}}},
          {"undo", {{"strategy", "inverse"}, {"note", "Puts it back."}, {"data", {{"type", "object"}}}}},
          {"timeout_sec", 30},
          {"impl", {{"macos", {{"type", "script"}, {"file", "scripts/f.sh"}, {"sha256", std::string(64, 'a')}}}}}};
      functions.push_back(std::move(f));
      // Writes out the whole document again after each added function. The list is copied in, not
      // moved, because the next round appends to it.
      doc = nlohmann::json{{"format", 1}, {"version", "bench"}, {"functions", functions}}.dump(2);
    }
    return doc;
  }();
  return text;
}

void BM_StrictCatalogRead(benchmark::State& state) {
  const auto& text = catalog_text();
  for (auto _ : state) {
    auto c = tovelo_common::catalog::read_catalog(text);
    if (!c) state.SkipWithError(c.error().c_str());
    // Keeps the result observable; otherwise the optimizer could drop work whose result is unused.
    benchmark::DoNotOptimize(c);
  }
  // Reports bytes per second, which makes the benchmarks comparable, as they use the same text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Reads the same text as plain JSON values, to set beside the catalog read above.
void BM_StrictValueRead(benchmark::State& state) {
  const auto& text = catalog_text();
  for (auto _ : state) {
    auto v = tovelo_common::json::read_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The baseline: the library's own parser on the same bytes.
void BM_NlohmannParse(benchmark::State& state) {
  const auto& text = catalog_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_VerifySignature(benchmark::State& state) {
  const auto& text = catalog_text();
  // Key, signature and key set are prepared before the loop, so only verification is timed.
  auto key = tovelo_tools::SigningKey::generate("dev");
  std::string sig = tovelo_tools::signature_file(text, key, "2026-01-01T00:00:00Z");
  std::string ks = key.key_set();
  for (auto _ : state) {
    auto r = tovelo_common::signing::verify_catalog_signature(text, sig, ks);
    // A rejected signature is reported as an error, since its time would not stand for a full
    // successful check.
    if (!r) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(r);
  }
  // Counts the signed text only, not the signature or the key set.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_StrictCatalogRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictValueRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
