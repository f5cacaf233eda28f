// tovelo-sign: the project's signing tool.
//
//   tovelo-sign keygen <secret-key-file> [--key-id ID]
//       makes a new Ed25519 key pair, writes the secret key (mode 0600) and prints the key set text
//       to put into the build setting TOVELO_CATALOG_KEYSET.
//   tovelo-sign catalog <folder> <secret-key-file> [--signed-at TEXT]
//       checks every script hash of <folder>/catalog.json, then writes <folder>/catalog.sig.json.
//   tovelo-sign sha256 <file>
//       prints the file's SHA-256 as the catalog writes it.
//   tovelo-sign file <file> <secret-key-file> [--signed-at TEXT]
//       prints a signature file for any data file (UI package manifests).

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/catalog/catalog.hpp"
#include "common/catalog_loader/catalog_loader.hpp"
#include "common/crypto/crypto.hpp"
#include "common/fs/files.hpp"
#include "signer/signer.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: tovelo-sign keygen <secret-key-file> [--key-id ID]\n"
      "       tovelo-sign catalog <folder> <secret-key-file> [--signed-at TEXT]\n"
      "       tovelo-sign sha256 <file>\n"
      "       tovelo-sign file <file> <secret-key-file> [--signed-at TEXT]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string cmd = args[0];
  args.erase(args.begin());

  if (cmd == "keygen") {
    std::string key_id = tovelo_tools::take_option(args, "--key-id", "dev");
    if (args.size() != 1) return usage();
    auto key = tovelo_tools::SigningKey::generate(key_id);
    if (auto w = tovelo_tools::write_secret_key_file(args[0], key); !w) {
      fmt::print(stderr, "{}\n", w.error());
      return 1;
    }
    fmt::print("{}\n", key.key_set());
    return 0;
  }
  if (cmd == "sha256") {
    if (args.size() != 1) return usage();
    auto data = tovelo_common::fs::read_file(args[0]);
    if (!data) {
      fmt::print(stderr, "cannot read {}\n", args[0]);
      return 1;
    }
    fmt::print("{}\n", tovelo_common::crypto::sha256_hex(*data));
    return 0;
  }
  if (cmd == "catalog" || cmd == "file") {
    std::string signed_at = tovelo_tools::take_option(args, "--signed-at", tovelo_tools::utc_now_text());
    if (args.size() != 2) return usage();
    auto key = tovelo_tools::load_secret_key_file(args[1]);
    if (!key) {
      fmt::print(stderr, "{}\n", key.error());
      return 1;
    }
    if (cmd == "file") {
      auto data = tovelo_common::fs::read_file(args[0]);
      if (!data) {
        fmt::print(stderr, "cannot read {}\n", args[0]);
        return 1;
      }
      fmt::print("{}", tovelo_tools::signature_file(*data, *key, signed_at));
      return 0;
    }
    std::filesystem::path dir = args[0];
    auto data = tovelo_common::fs::read_file(dir / "catalog.json");
    if (!data) {
      fmt::print(stderr, "cannot read {}\n", (dir / "catalog.json").string());
      return 1;
    }
    auto cat = tovelo_common::catalog::read_catalog(*data);
    if (!cat) {
      fmt::print(stderr, "catalog.json is not valid: {}\n", cat.error());
      return 1;
    }
    // Refuse to sign a catalog whose scripts would not load.
    int bad = 0;
    for (const auto& f : cat->functions) {
      for (const auto& [platform, impl] : f.impl) {
        const auto* s = std::get_if<tovelo_common::catalog::ImplScript>(&impl);
        if (!s) continue;
        if (!tovelo_common::catalog_loader::script_path_allowed(s->file)) {
          fmt::print(stderr, "{}: bad script path {}\n", f.id, s->file);
          ++bad;
          continue;
        }
        auto bytes = tovelo_common::fs::read_file(dir / s->file);
        if (!bytes) {
          if (platform == tovelo_common::catalog::Platform::Macos) {
            fmt::print(stderr, "{}: script {} is missing\n", f.id, s->file);
            ++bad;
          }
          continue;
        }
        auto h = tovelo_common::crypto::sha256_hex(*bytes);
        if (h != s->sha256) {
          fmt::print(stderr, "{}: script {} has SHA-256 {}, the catalog says {}\n", f.id, s->file, h, s->sha256);
          ++bad;
        }
      }
    }
    if (bad) return 1;
    if (auto r = tovelo_tools::sign_catalog_dir(dir, *key, signed_at); !r) {
      fmt::print(stderr, "{}\n", r.error());
      return 1;
    }
    fmt::print("signed {} with key {} at {}\n", (dir / "catalog.json").string(), key->key_id, signed_at);
    return 0;
  }
  return usage();
}
