// Reading service frames: a typical assistant_text delta and a 64 KiB function_call, each next to
// nlohmann::json::parse of the same bytes. Frames per second are the items processed.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/generated/protocol/server_message.hpp"

namespace {

const std::string& delta_frame() {
  static const std::string text =
      R"({"type":"assistant_text","problem_id":"3f1c2a9e-5b7d-4e21-9a0c-6d8e2f4b1a77","seq":42,)"
      R"("message_id":"msg_01HZX3K9Q2","delta":" Your Wi-Fi is connected, but the router at 192.168.1.1 does not )"
      R"(answer. Let\u2019s restart the Wi-Fi \"power\" first.","done":false})";
  return text;
}

// Built once, outside the timed loops, because the callers pass it in as an argument.
const std::string& call_frame() {
  static const std::string text = [] {
    nlohmann::json items = nlohmann::json::array();
    std::string params;
    // Adds entries until the parameters reach 64 * 1024 - 200 = 65,336 bytes. The 200 leaves room
    // for the fields around them, so the whole frame comes out near 64 KiB, not exactly at it.
    for (int i = 0; params.size() < 64 * 1024 - 200; ++i) {
      // dump() escapes the quotes but writes the accented letter as plain UTF-8, so the frame
      // holds both kinds of text.
      items.push_back({{"name", "entry " + std::to_string(i) + " caf\u00e9 \"quoted\""},
                       {"size", i * 4096},
                       {"ratio", i * 0.25},
                       {"flags", {true, false, nullptr}}});
      params = nlohmann::json{{"path", "/Users/@@USER_1@@/Library/Caches"}, {"items", items}}.dump();
    }
    // The parameters are already JSON text, so they are spliced in as they are; quoting them would
    // turn the object into a string.
    return R"({"type":"function_call","problem_id":"3f1c2a9e-5b7d-4e21-9a0c-6d8e2f4b1a77","seq":7,)"
           R"("call_id":"call_9","function":"cleanup.scan","params":)" +
           params + R"(,"why":"Looking for space to free.","approval":{"required":false}})";
  }();
  return text;
}

// Shared by both frame sizes. It reads into the typed message, and a frame that is refused marks
// the run as failed.
void read_frames(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto m = tovelo_common::generated::protocol::ServerMessage::deserialize(text);
    if (!m) state.SkipWithError(m.error().message().c_str());
    benchmark::DoNotOptimize(m);
  }
  // One iteration reads one frame, so items per second are frames per second.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The baseline builds untyped values and checks JSON syntax only, not the fields of a message.
void parse_frames(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DeltaFrameRead(benchmark::State& state) { read_frames(state, delta_frame()); }
void BM_DeltaFrameNlohmannParse(benchmark::State& state) { parse_frames(state, delta_frame()); }
void BM_CallFrame64KiBRead(benchmark::State& state) { read_frames(state, call_frame()); }
void BM_CallFrame64KiBNlohmannParse(benchmark::State& state) { parse_frames(state, call_frame()); }

BENCHMARK(BM_DeltaFrameRead);
BENCHMARK(BM_DeltaFrameNlohmannParse);
BENCHMARK(BM_CallFrame64KiBRead);
BENCHMARK(BM_CallFrame64KiBNlohmannParse);

}  // namespace

BENCHMARK_MAIN();
