/*
 * Chooses the peer policy and applies it to a caller already identified. The development policy
 * compares user ids; the signed one reads the detached signature next to the executable, verifies
 * it and then compares teams. An empty result means admitted and a text is the reason for refusal,
 * so callers must not read it the other way round.
 */
#include "helper/peer/peer.hpp"

#include <string_view>

#include <fmt/format.h>

#include "common/build_config.hpp"
#include "common/fs/files.hpp"
#include "helper/codesign/codesign.hpp"
#include "helper/peer/codesign_tool.hpp"

namespace tovelo_helper::peer {

ExeIdentity exe_identity_of(const struct stat& st) {
  ExeIdentity id;
  id.device = static_cast<std::uint32_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // A nanosecond part outside 0 to 999999999 leaves the time absent; two identities that both lack
  // it compare equal on that field.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) {
    id.mtime = std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  return id;
}

PeerPolicy policy_from_env(const char* value) {
  // Only the exact value "dev" selects the development policy; unset, empty or "DEV" gives the
  // signed one.
  if (value && std::string_view(value) == "dev") return Development{};
  return SignedApp{std::string(tovelo_common::build_config::team_id),
                   std::string(tovelo_common::build_config::team_keyset)};
}

std::string describe(const PeerPolicy& policy) {
  if (std::holds_alternative<Development>(policy)) return "development policy: same user";
  return fmt::format("signed app policy, team {}", std::get<SignedApp>(policy).team_id);
}

namespace {

std::optional<std::string> check_signed(const SignedApp& policy, const PeerIdentity& peer) {
  // Refused early, because an empty team here would equal an empty team name in the comparison
  // below.
  if (policy.team_id.empty()) return "no Team ID built into this helper";
  // The signature file first: an executable without one is never read.
  tovelo_common::fs::ReadRules rules;
  rules.max_bytes = codesign::max_signature_bytes;
  rules.follow_links = false;
  auto sig = tovelo_common::fs::read_file(peer.exe_path + std::string(codesign::signature_suffix), rules);
  if (!sig) return "the peer is not validly signed";
  // The signature was found by path, but the executable is read through the descriptor opened at
  // identification, so a file later put at that path is not the one checked.
  auto v = codesign::verify(peer.exe.get(), *sig, policy.team_key_set);
  if (v.verdict != codesign::Verdict::Valid) return "the peer is not validly signed";
  // The verified signature names its team as the signing tool's display line would.
  if (v.team_id.empty()) return "the peer has no Team ID";
  return team_reason_from_display("TeamIdentifier=" + v.team_id + "\n", policy.team_id);
}

}  // namespace

std::optional<std::string> check(const PeerPolicy& policy, const PeerIdentity& peer, uid_t own_uid) {
  if (std::holds_alternative<Development>(policy)) {
    // `own_uid` matters only under this policy.
    if (peer.uid != own_uid) return fmt::format("peer uid {} is not ours", peer.uid);
    return std::nullopt;
  }
  return check_signed(std::get<SignedApp>(policy), peer);
}

}  // namespace tovelo_helper::peer
