// tovelo-codesign: signs built executables for the admin helper's peer check.
//
//   tovelo-codesign keygen <secret-key-file> --team TEAM
//       makes a new Ed25519 key pair for TEAM, writes the secret key (mode 0600) and prints the
//       team key set text to put into the build setting TOVELO_TEAM_KEYSET.
//   tovelo-codesign keyset <secret-key-file>... [--out FILE]
//       prints (or writes) the team key set of the given secret keys.
//   tovelo-codesign sign <executable> <secret-key-file>
//       writes the detached signature <executable>.tvsig.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <cerrno>

#include "common/fs/files.hpp"
#include "common/fs/unique_fd.hpp"
#include "common/json/writer.hpp"
#include "helper/codesign/codesign.hpp"
#include "signer/signer.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: tovelo-codesign keygen <secret-key-file> --team TEAM\n"
      "       tovelo-codesign keyset <secret-key-file>... [--out FILE]\n"
      "       tovelo-codesign sign <executable> <secret-key-file>\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string cmd = args[0];
  args.erase(args.begin());

  if (cmd == "keygen") {
    const std::string team = tovelo_tools::take_option(args, "--team");
    if (args.size() != 1 || team.empty()) return usage();
    auto key = tovelo_tools::SigningKey::generate(team);
    if (auto w = tovelo_tools::write_secret_key_file(args[0], key); !w) {
      fmt::print(stderr, "{}\n", w.error());
      return 1;
    }
    fmt::print("{}\n", key.key_set());
    return 0;
  }
  if (cmd == "keyset") {
    const std::string out_path = tovelo_tools::take_option(args, "--out");
    if (args.empty()) return usage();
    nlohmann::json set = nlohmann::json::object();
    for (const auto& path : args) {
      auto key = tovelo_tools::load_secret_key_file(path);
      if (!key) {
        fmt::print(stderr, "{}\n", key.error());
        return 1;
      }
      set[key->key_id] = key->public_key_base64();
    }
    const std::string text = tovelo_common::json::to_compact(set);
    if (out_path.empty()) {
      fmt::print("{}\n", text);
      return 0;
    }
    if (auto w = tovelo_common::fs::write_file_atomic(out_path, text); !w) {
      fmt::print(stderr, "cannot write {}: {}\n", out_path, w.error());
      return 1;
    }
    return 0;
  }
  if (cmd == "sign") {
    if (args.size() != 2) return usage();
    auto key = tovelo_tools::load_secret_key_file(args[1]);
    if (!key) {
      fmt::print(stderr, "{}\n", key.error());
      return 1;
    }
    // The same streaming digest, with the same size cap, as the helper's check.
    tovelo_common::fs::UniqueFd exe(::open(args[0].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!exe) {
      fmt::print(stderr, "cannot read {}: {}\n", args[0], tovelo_common::fs::system_text(errno));
      return 1;
    }
    auto digest = tovelo_helper::codesign::hash_executable(exe.get());
    if (!digest) {
      fmt::print(stderr, "cannot read {}: {}\n", args[0], digest.error());
      return 1;
    }
    const auto sig = tovelo_helper::codesign::sign(key->key_id, *digest, key->pair);
    const std::string out = args[0] + std::string(tovelo_helper::codesign::signature_suffix);
    if (auto w = tovelo_common::fs::write_file_atomic(out, tovelo_helper::codesign::write_signature(sig)); !w) {
      fmt::print(stderr, "cannot write {}: {}\n", out, w.error());
      return 1;
    }
    return 0;
  }
  return usage();
}
