#include "helper/peer/peer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/build_config.hpp"
#include "helper/codesign/codesign.hpp"
#include "helper/peer/codesign_tool.hpp"

namespace tovelo_helper::peer {

PeerPolicy policy_from_env(const char* value) {
  if (value && std::string_view(value) == "dev") return Development{};
  return SignedApp{std::string(tovelo_common::build_config::team_id),
                   std::string(tovelo_common::build_config::team_keyset)};
}

std::string describe(const PeerPolicy& policy) {
  if (std::holds_alternative<Development>(policy)) return "development policy: same user";
  return fmt::format("signed app policy, team {}", std::get<SignedApp>(policy).team_id);
}

namespace {

// Reads the whole open file from its start; the descriptor is the one opened at identification.
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) return std::nullopt;
  return read_all(fd.get());
}

std::optional<std::string> check_signed(const SignedApp& policy, const PeerIdentity& peer) {
  if (policy.team_id.empty()) return "no Team ID built into this helper";
  auto bytes = read_all(peer.exe.get());
  auto sig = read_small_file(peer.exe_path + std::string(codesign::signature_suffix));
  if (!bytes || !sig) return "the peer is not validly signed";
  auto v = codesign::verify(*bytes, *sig, policy.team_key_set);
  if (v.verdict != codesign::Verdict::Valid) return "the peer is not validly signed";
  // The verified signature names its team as the signing tool's display line would.
  if (v.team_id.empty()) return "the peer has no Team ID";
  return team_reason_from_display("TeamIdentifier=" + v.team_id + "\n", policy.team_id);
}

}  // namespace

std::optional<std::string> check(const PeerPolicy& policy, const PeerIdentity& peer, uid_t own_uid) {
  if (std::holds_alternative<Development>(policy)) {
    if (peer.uid != own_uid) return fmt::format("peer uid {} is not ours", peer.uid);
    return std::nullopt;
  }
  return check_signed(std::get<SignedApp>(policy), peer);
}

}  // namespace tovelo_helper::peer
