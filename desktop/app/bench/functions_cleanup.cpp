// The cleanup's dir_size over 100,000 files next to a bare nftw walk of the same tree (no links
// followed, regular files' sizes added) in the same run. The counter x_nftw is the ratio.

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/functions/cleanup/cleanup.hpp"

namespace {

// 100 folders of 1,000 small files each, made once for the whole run in memory-backed /dev/shm
// (making them on a busy disk takes minutes), removed at the end.
struct Tree {
  std::filesystem::path root = std::filesystem::path("/dev/shm") / ("tovelo-bench-" + std::to_string(::getpid()));
  ~Tree() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

const std::filesystem::path& tree() {
  static const auto dir = [] {
    auto tmp = std::make_unique<Tree>();
    for (int d = 0; d < 100; ++d) {
      const auto folder = tmp->root / ("d" + std::to_string(d));
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 1000; ++f) std::ofstream(folder / ("f" + std::to_string(f))) << "data " << f;
    }
    return tmp;
  }();
  return dir->root;
}

std::uint64_t nftw_total = 0;
int add_file(const char*, const struct stat* st, int type, FTW*) {
  if (type == FTW_F && S_ISREG(st->st_mode)) nftw_total += static_cast<std::uint64_t>(st->st_size);
  return 0;
}

std::atomic<double> nftw_ns{0};

void BM_Nftw(benchmark::State& state) {
  const auto& root = tree();
  std::int64_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    nftw_total = 0;
    ::nftw(root.c_str(), add_file, 64, FTW_PHYS);
    benchmark::DoNotOptimize(nftw_total);
    ++n;
  }
  nftw_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(nftw_total);
}
BENCHMARK(BM_Nftw)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DirSize(benchmark::State& state) {
  const auto& root = tree();
  std::int64_t n = 0;
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    bytes = functions::cleanup::dir_size(root);
    benchmark::DoNotOptimize(bytes);
    ++n;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(n);
  state.counters["bytes"] = static_cast<double>(bytes);
  if (nftw_ns.load() > 0) state.counters["x_nftw"] = ns / nftw_ns.load();
}
BENCHMARK(BM_DirSize)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
