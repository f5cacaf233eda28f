// Linux: the peer's credentials from SO_PEERCRED and its executable from /proc/<pid>/exe.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "helper/peer/peer.hpp"

namespace tovelo_helper::peer {

std::expected<PeerIdentity, std::string> identify(int connection) {
  struct ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::unexpected(std::string("cannot read the peer's user"));
  }
  if (cred.pid <= 0) return std::unexpected(std::string("cannot read the peer's process id"));
  PeerIdentity id;
  id.uid = cred.uid;
  id.pid = cred.pid;
  id.exe = UniqueFd(::open(fmt::format("/proc/{}/exe", cred.pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!id.exe) return std::unexpected(fmt::format("cannot read the executable of pid {}", cred.pid));
  // The path of the file actually opened, not a second lookup of the process.
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", id.exe.get()).c_str(), buf.data(), buf.size() - 1);
  if (n < 1) return std::unexpected(fmt::format("cannot read the executable of pid {}", cred.pid));
  id.exe_path.assign(buf.data(), static_cast<std::size_t>(n));
  return id;
}

}  // namespace tovelo_helper::peer
