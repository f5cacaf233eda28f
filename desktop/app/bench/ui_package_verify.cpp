// Checking a web UI package of 500 files and 50 MiB as the start does before the first screen,
// next to reading and hashing the same files bare; and loading a catalog of 400 scripts next to
// hashing the same bytes bare.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/shell/ui_package.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/crypto/crypto.hpp"
#include "common/fs/files.hpp"
#include "testing/catalog_fixtures.hpp"
#include "testing/support.hpp"
#include "testing/ui_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the signed package on disk in the constructor, so a benchmark that holds one pays nothing
// for it inside its timed loop. The key stays with the folder because verify_package must get the
// key set of the key that signed it, and paths gives the bare loop the same files.
struct Package {
  tovelo_testing::TempDir dir;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();
  std::vector<std::string> paths;
  Package() {
    tovelo_testing::FixturePackage p;
    p.version = "1.0.0";
    p.files.clear();
    // Integer division: 52,428,800 / 500 gives 104,857 bytes a file, so the files together hold
    // 52,428,500 bytes, 300 short of 50 MiB.
    const std::size_t each = (std::size_t{50} << 20) / 500;
    for (int i = 0; i < 500; ++i) {
      std::string bytes(each, static_cast<char>('a' + i % 26));
      // File 0 is index.html; the others go 50 to a folder, so file 137 becomes assets/2/f137.js.
      const std::string path = i == 0 ? "index.html" : "assets/" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".js";
      p.files[path] = std::move(bytes);
      paths.push_back(path);
    }
    tovelo_testing::write_signed_package(dir.path(), p, key);
  }
};

// Built on the first call and then shared by both package benchmarks, which call it before their
// loops start.
const Package& package() {
  static const Package p;
  return p;
}

void BM_VerifyPackage500Files50MiB(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state) {
    auto m = shell::ui_package::verify_package(p.dir.path(), p.key.key_set(), "0.4.4");
    if (!m) state.SkipWithError(m.error().text().c_str());
    benchmark::DoNotOptimize(m);
  }
  // Counts the nominal 50 MiB a pass. The bare benchmark uses the same figure, so the two
  // throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{50} << 20));
}
BENCHMARK(BM_VerifyPackage500Files50MiB)->Unit(benchmark::kMillisecond);

void BM_BareReadAndHash500Files50MiB(benchmark::State& state) {
  const auto& p = package();
  for (auto _ : state) {
    for (const auto& path : p.paths) {
      auto bytes = tovelo_common::fs::read_file(p.dir.path() / path);
      benchmark::DoNotOptimize(tovelo_common::crypto::sha256_hex(*bytes));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{50} << 20));
}
BENCHMARK(BM_BareReadAndHash500Files50MiB)->Unit(benchmark::kMillisecond);

struct Catalog {
  tovelo_testing::TempDir dir;
  tovelo_tools::SigningKey key = tovelo_testing::throwaway_key();
  std::vector<fs::path> files;
  Catalog() {
    tovelo_testing::FixtureCatalog c;
    for (int i = 0; i < 400; ++i) {
      const std::string file = "functions/s" + std::to_string(i) + ".sh";
      // The number in the last line makes each script's bytes, and so its hash, differ. Script 7
      // is 11 + 2048 + 6 + 1 + 1 = 2067 bytes long.
      const std::string script = "#!/bin/zsh\n" + std::string(2048, '#') + "\necho " + std::to_string(i) + "\n";
      c.functions.push_back(tovelo_testing::fixture_script_function("f.s" + std::to_string(i), file, script));
      c.scripts[file] = script;
      files.push_back(dir.path() / file);
    }
    tovelo_testing::write_signed_catalog(dir.path(), c, key);
    // The catalog file is hashed too, which makes 401 files a pass in the bare loop.
    files.push_back(dir.path() / "catalog.json");
  }
};

const Catalog& catalog() {
  static const Catalog c;
  return c;
}

void BM_LoadCatalog400Scripts(benchmark::State& state) {
  const auto& c = catalog();
  for (auto _ : state) {
    auto loaded = tovelo_common::catalog_loader::load_catalog(
        tovelo_common::catalog_loader::CatalogSource::single(c.dir.path()), tovelo_common::catalog::Platform::Macos,
        c.key.key_set());
    if (!loaded) state.SkipWithError(loaded.error().text().c_str());
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadCatalog400Scripts)->Unit(benchmark::kMillisecond);

void BM_BareReadAndHashCatalogFiles(benchmark::State& state) {
  const auto& c = catalog();
  for (auto _ : state) {
    // Reads one file at a time and hashes it whole, with no parsing or signature check, as the
    // floor for the load above.
    for (const auto& f : c.files) {
      auto bytes = tovelo_common::fs::read_file(f);
      benchmark::DoNotOptimize(tovelo_common::crypto::sha256_hex(*bytes));
    }
  }
}
BENCHMARK(BM_BareReadAndHashCatalogFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
