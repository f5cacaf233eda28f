// The activity store next to bare SQLite doing the same work with the same open flags and pragmas,
// in the same run: inserts per second of activity rows, and the latency of listing the newest
// 1,000 rows. At the end it prints each store figure as a ratio of its bare baseline.
//
//   bench_desktop_storage [--dir=FOLDER] [--benchmark_repetitions=5]
//
// The files go into a fresh folder under FOLDER (default: the system's temporary folder). Inserts
// commit one row each, so on a disk they mostly measure its flushes; a folder on a memory file
// system (/dev/shm) shows what the layer itself costs. With repetitions the ratios use the medians.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "app/core/activity/activity.hpp"
#include "common/json/writer.hpp"

namespace {

namespace json = tovelo_common::json;
using core::activity::ActivityKind;
using core::activity::ActivityLog;
using core::activity::NewActivity;

constexpr int prefilled_rows = 5000;

std::filesystem::path base_dir;

// A folder of our own under the chosen base, removed at exit.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    if (base_dir.empty()) base_dir = std::filesystem::temp_directory_path();
    std::string tmpl = (base_dir / "tovelo-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(std::string_view name) const { return path / name; }
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

const json::Value& detail() {
  static const json::Value v = json::Value::parse(R"({"code":"dns_failed","message":"The DNS server did not answer."})");
  return v;
}

NewActivity row(int i) {
  return NewActivity{"problem-7", ActivityKind::Check, "network.dns_test", "Test DNS", "ok",
                     i % 2 ? std::optional<json::Value>(detail()) : std::nullopt, std::nullopt};
}

// A bare connection opened exactly as the store opens its file.
struct Bare {
  sqlite3* db = nullptr;
  explicit Bare(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS activity (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, problem_id TEXT, "
                 "kind TEXT NOT NULL, function TEXT, title TEXT NOT NULL, status TEXT NOT NULL, detail TEXT, "
                 "undo_id INTEGER); CREATE INDEX IF NOT EXISTS activity_at_idx ON activity(at DESC);",
                 nullptr, nullptr, nullptr);
  }
  ~Bare() { sqlite3_close(db); }
};

const std::string detail_text = json::to_compact(detail());

void bare_insert(sqlite3_stmt* st, int i, std::int64_t at) {
  sqlite3_bind_int64(st, 1, at);
  sqlite3_bind_text(st, 2, "problem-7", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, "check", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, "network.dns_test", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, "Test DNS", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 6, "ok", -1, SQLITE_TRANSIENT);
  if (i % 2) {
    sqlite3_bind_text(st, 7, detail_text.c_str(), static_cast<int>(detail_text.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(st, 7);
  }
  sqlite3_bind_null(st, 8);
  sqlite3_step(st);
  sqlite3_reset(st);
}

constexpr const char* insert_sql =
    "INSERT INTO activity (at, problem_id, kind, function, title, status, detail, undo_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

void BM_StoreActivityInsert(benchmark::State& state) {
  auto db = core::db::Db::open(bench_dir() / "store_insert.sqlite");
  if (!db) {
    state.SkipWithError(db.error().text().c_str());
    return;
  }
  ActivityLog log(*db);
  int i = 0;
  for (auto _ : state) {
    auto id = log.record(row(i++));
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareActivityInsert(benchmark::State& state) {
  Bare bare((bench_dir() / "bare_insert.sqlite").string());
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(bare.db, insert_sql, -1, &st, nullptr);
  int i = 0;
  for (auto _ : state) {
    bare_insert(st, i, 1'700'000'000'000 + i);
    ++i;
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(bare.db));
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations());
}

// Fills a file with rows through a bare connection in one transaction.
void prefill(const std::string& path) {
  Bare bare(path);
  sqlite3_exec(bare.db, "DELETE FROM activity; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(bare.db, insert_sql, -1, &st, nullptr);
  for (int i = 0; i < prefilled_rows; ++i) bare_insert(st, i, 1'700'000'000'000 + i);
  sqlite3_finalize(st);
  sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_StoreActivityList1000(benchmark::State& state) {
  const auto path = bench_dir() / "store_list.sqlite";
  {
    auto db = core::db::Db::open(path);  // creates the schema
    if (!db) {
      state.SkipWithError(db.error().text().c_str());
      return;
    }
  }
  prefill(path.string());
  auto db = core::db::Db::open(path);
  ActivityLog log(*db);
  for (auto _ : state) {
    auto rows = log.list(1000);
    if (!rows || rows->size() != 1000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(rows);
  }
}

// What the bare loop keeps of a row: the same values, the detail as its text.
struct BareRow {
  std::int64_t id, at;
  std::optional<std::string> problem_id;
  std::string kind;
  std::optional<std::string> function;
  std::string title, status;
  std::optional<std::string> detail;
  std::optional<std::int64_t> undo_id;
};

std::optional<std::string> opt_text(sqlite3_stmt* st, int c) {
  if (sqlite3_column_type(st, c) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), sqlite3_column_bytes(st, c));
}

void bare_list(benchmark::State& state, bool parse_detail) {
  const auto path = (bench_dir() / (parse_detail ? "bare_list_json.sqlite" : "bare_list.sqlite")).string();
  prefill(path);
  Bare bare(path);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(bare.db,
                     "SELECT id, at, problem_id, kind, function, title, status, detail, undo_id FROM activity "
                     "ORDER BY at DESC, id DESC LIMIT ?1",
                     -1, &st, nullptr);
  for (auto _ : state) {
    std::vector<BareRow> rows;
    std::vector<std::optional<json::Value>> details;
    sqlite3_bind_int64(st, 1, 1000);
    while (sqlite3_step(st) == SQLITE_ROW) {
      BareRow r{sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), opt_text(st, 2), *opt_text(st, 3),
                opt_text(st, 4), *opt_text(st, 5), *opt_text(st, 6), opt_text(st, 7),
                sqlite3_column_type(st, 8) == SQLITE_NULL ? std::nullopt : std::optional<std::int64_t>(sqlite3_column_int64(st, 8))};
      rows.push_back(std::move(r));
    }
    sqlite3_reset(st);
    if (parse_detail) {
      for (const auto& r : rows) details.push_back(r.detail ? std::optional<json::Value>(*json::read_value(*r.detail)) : std::nullopt);
    }
    if (rows.size() != 1000) state.SkipWithError("select failed");
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(details);
  }
  sqlite3_finalize(st);
}

// Reads the rows and nothing more.
void BM_BareActivitySelect1000(benchmark::State& state) { bare_list(state, false); }
// Reads the rows and parses their details with the same JSON reader the store uses.
void BM_BareActivitySelect1000ParseDetail(benchmark::State& state) { bare_list(state, true); }

BENCHMARK(BM_StoreActivityInsert);
BENCHMARK(BM_BareActivityInsert);
BENCHMARK(BM_StoreActivityList1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareActivitySelect1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareActivitySelect1000ParseDetail)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration && !medians.contains(r.run_name.function_name)) {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
        medians.insert(r.run_name.function_name);
      }
    }
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // Our own option, taken out before the benchmark library sees the arguments.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--dir=")) {
      base_dir = std::string(a.substr(6));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const char* store, const char* bare, const char* what) {
    auto s = reporter.times.find(store);
    auto b = reporter.times.find(bare);
    if (s == reporter.times.end() || b == reporter.times.end()) return;
    std::printf("%-52s store/bare time = %.3f\n", what, s->second / b->second);
  };
  std::printf("\n");
  ratio("BM_StoreActivityInsert", "BM_BareActivityInsert", "activity insert (per row)");
  ratio("BM_StoreActivityList1000", "BM_BareActivitySelect1000", "activity_list(1000) vs bare select");
  ratio("BM_StoreActivityList1000", "BM_BareActivitySelect1000ParseDetail", "activity_list(1000) vs bare select + detail parse");
  benchmark::Shutdown();
  return 0;
}
