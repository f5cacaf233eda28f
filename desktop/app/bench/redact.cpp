// Throughput of the privacy filter: free text of 64 KiB against 0, 50 and 500 known names, and a
// function result of 8 KiB. The baseline is one ASCII-lowercased copy of the same text, measured
// in the same run, so the figures can be read as a ratio on any machine.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "app/core/db/db.hpp"
#include "app/core/redact/redactor.hpp"
#include "app/core/redact/text_util.hpp"
#include "common/json/writer.hpp"
#include "testing/support.hpp"

namespace {

using core::redact::Kind;

// A database in its own temporary folder, filled with the given number of known names. The order
// of the members matters: they are destroyed in reverse, so the aliases go before the database
// they were built on, and the database before its folder.
struct Store {
  tovelo_testing::TempDir dir;
  std::optional<core::db::Db> db;
  std::optional<core::redact::Aliases> aliases;
  explicit Store(int names) {
    db.emplace(std::move(*core::db::Db::open(dir / "tovelo.sqlite")));
    aliases.emplace(*db);
    // Half Wi-Fi networks, half printers (queue and shown name), built from varied words as real
    // names are; a tenth are common-word names. Two of them occur in the text.
    static const char* const first[] = {"Sunrise", "Maple", "Orion", "Kestrel", "Bluebird", "Harbor", "Juniper",
                                        "Falcon",  "Cedar", "Nimbus", "Quartz", "Willow", "Zephyr"};
    static const char* const second[] = {"Net", "Link", "Point", "Cloud", "Wave", "Air", "Zone", "Hub"};
    // These two seeds are the names that text_of writes into the text, so any run with names has
    // real matches to replace.
    std::vector<std::string> wifi{"Sunrise Net 4"};
    std::vector<std::pair<std::string, std::string>> printers{{"Office_Laser_3", "Office Laser 3"}};
    // Starts at 2 because the seeds already count: for 50 names it adds 48, numbered 2 to 49.
    for (int i = 2; i < names; ++i) {
      // For i = 15 this gives "Orion Link 15". The number at the end keeps names distinct once the
      // word pairs repeat.
      const std::string word = std::string(first[i % 13]) + " " + second[(i / 13) % 8] + " " + std::to_string(i);
      // Must come before the even check, since multiples of ten are even too and would never reach
      // this branch.
      if (i % 10 == 0) {
        wifi.push_back("Home WiFi " + std::to_string(i));
      } else if (i % 2 == 0) {
        wifi.push_back(word);
      } else {
        printers.emplace_back("Queue_" + std::to_string(i), word);
      }
    }
    // Takes the seeds out again, so the run with 0 names really knows none.
    if (names == 0) {
      wifi.clear();
      printers.clear();
    }
    (void)aliases->know_wifi(wifi);
    (void)aliases->know_printers(printers);
  }
};

// The home folder and the local host name also occur in the text of text_of, so these facts give
// the filter matches besides the known names.
core::redact::DeviceFacts facts() {
  core::redact::DeviceFacts f;
  f.user_name = "jane";
  f.home_folder = "/Users/jane";
  f.computer_name = "Jane\u2019s MacBook Pro";
  f.local_host_name = "Janes-MacBook-Pro";
  f.serial_number = "C02XK0ABJGH5";
  return f;
}

// Repeats the five pieces in turn and cuts at exactly the size asked for, perhaps in mid-word. The
// pieces are plain ASCII, so the cut cannot split a character.
std::string text_of(std::size_t size) {
  const std::string pieces[] = {
      "The printer Office Laser 3 stopped after the update, ",
      "and the network Sunrise Net 4 keeps dropping on Janes-MacBook-Pro. ",
      "Logs in /Users/jane/Library/Logs show ether 00 1b 2c 03 04 05 and fe80::1:2:3:4:5:6. ",
      "Nothing else seems wrong with the disk or the memory; version 1.2.3 is installed. ",
      "I tried restarting twice, reset the router and waited ten minutes before trying again. ",
  };
  std::string t;
  for (std::size_t i = 0; t.size() < size; ++i) t += pieces[i % 5];
  t.resize(size);
  return t;
}

// Uses the same 64 KiB as BM_RedactText, so the two byte rates can be divided directly.
void BM_Baseline_LoweredCopy(benchmark::State& state) {
  const std::string text = text_of(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(core::redact::text::ascii_lower(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_LoweredCopy);

void BM_RedactText(benchmark::State& state) {
  Store store(static_cast<int>(state.range(0)));
  const std::string text = text_of(64 * 1024);
  for (auto _ : state) {
    // Built anew in each iteration, so preparing the filter from the aliases and facts is part of
    // the measured cost; opening and filling the store is not.
    const core::redact::Redactor r(*store.aliases, facts());
    auto out = r.redact_text(text);
    // Marks the run as failed, so an error is not reported as throughput.
    if (!out) state.SkipWithError(out.error().text().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_RedactResult(benchmark::State& state) {
  Store store(50);
  tovelo_common::json::Value result = tovelo_common::json::Value::object();
  // A reference into result, so the pushes below grow result itself.
  auto& apps = result["apps"] = tovelo_common::json::Value::array();
  // Adds entries until the dumped list reaches 7,992 bytes; the 200 held back leave room for the
  // last entry and the wrapping object, for about 8 KiB in all.
  for (int i = 0; apps.dump().size() < 8 * 1024 - 200; ++i) {
    apps.push_back({{"app_id", "com.example.app" + std::to_string(i)},
                    {"name", "Example " + std::to_string(i) + " by jane"},
                    {"path", "/Users/jane/Applications/Example " + std::to_string(i) + ".app"},
                    {"note", "uses Sunrise Net 4 and prints to Office Laser 3"}});
  }
  // Measured once on the unredacted result, so the rate refers to input bytes.
  const std::size_t bytes = result.dump().size();
  for (auto _ : state) {
    // The filter works on the value in place, so each iteration needs a fresh copy; otherwise
    // later ones would meet text already redacted. The copying is part of the measured time.
    tovelo_common::json::Value copy = result;
    const core::redact::Redactor r(*store.aliases, facts());
    auto ok = r.redact_result("apps.installed", copy);
    if (!ok) state.SkipWithError(ok.error().text().c_str());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RedactResult)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
