// Linux: the peer's credentials from SO_PEERCRED, the process pinned by a pidfd (SO_PEERPIDFD,
// else pidfd_open), its executable from /proc/<pid>/exe, and who holds the other end of the
// connection from the kernel's socket diagnostics and /proc/<pid>/fd.

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "helper/peer/peer.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tovelo_helper::peer {

namespace {

// The process the socket recorded at connect time. SO_PEERPIDFD names exactly that process; the
// fallback of older kernels opens the pid afterwards.
UniqueFd pin_process(int connection, pid_t pid) {
  int fd = -1;
  socklen_t len = sizeof fd;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(fd);
  }
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool alive(const UniqueFd& process) {
  return ::syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) == 0;
}

// The inode of the socket at the other end of `connection`, from the kernel's Unix socket diagnostics.
std::optional<std::uint64_t> peer_socket_inode(int connection) {
  struct stat own {};
  if (::fstat(connection, &own) != 0) return std::nullopt;
  UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return std::nullopt;
  timeval tv{1, 0};
  ::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0U;
  ask.request.udiag_ino = static_cast<__u32>(own.st_ino);
  ask.request.udiag_show = UDIAG_SHOW_PEER;
  ask.request.udiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.udiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 8192> buf{};
  ssize_t n = ::recv(nl.get(), buf.data(), buf.size(), 0);
  if (n <= 0) return std::nullopt;
  auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
  if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
  auto* msg = reinterpret_cast<unix_diag_msg*>(NLMSG_DATA(h));
  if (msg->udiag_ino != own.st_ino) return std::nullopt;
  int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
  for (auto* a = reinterpret_cast<rtattr*>(msg + 1); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(__u32)) {
      __u32 ino = 0;
      std::memcpy(&ino, RTA_DATA(a), sizeof ino);
      return ino;
    }
  }
  return std::nullopt;
}

bool holds_socket(pid_t pid, std::uint64_t inode) {
  UniqueFd dir_fd(::open(fmt::format("/proc/{}/fd", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return false;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (!dir) return false;
  dir_fd.release();
  const std::string want = fmt::format("socket:[{}]", inode);
  bool found = false;
  std::array<char, 64> target{};
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target.data(), target.size());
    if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == want) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::optional<ExeIdentity> running_executable(pid_t pid) {
  UniqueFd exe(::open(fmt::format("/proc/{}/exe", pid).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!exe || ::fstat(exe.get(), &st) != 0) return std::nullopt;
  return exe_identity_of(st);
}

}  // namespace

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
  id.process = pin_process(connection, cred.pid);
  if (!id.process) return std::unexpected(std::string("cannot read the peer's process id"));
  const auto no_exe = [&] { return std::unexpected(fmt::format("cannot read the executable of pid {}", cred.pid)); };
  id.exe = UniqueFd(::open(fmt::format("/proc/{}/exe", cred.pid).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!id.exe) return no_exe();
  // Still alive after the open: the pid had not passed to another process, so this is its file.
  if (!alive(id.process)) return std::unexpected(std::string("the peer process is gone"));
  struct stat st {};
  if (::fstat(id.exe.get(), &st) != 0) return no_exe();
  id.exe_identity = exe_identity_of(st);
  // The path of the file actually opened, not a second lookup of the process.
  std::array<char, 4096> buf{};
  ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", id.exe.get()).c_str(), buf.data(), buf.size() - 1);
  if (n < 1) return no_exe();
  id.exe_path.assign(buf.data(), static_cast<std::size_t>(n));
  return id;
}

std::optional<std::string> confirm(const PeerPolicy& policy, const PeerIdentity& peer, int connection) {
  // The same user stays the same user whatever the process does; only executables need pinning.
  if (std::holds_alternative<Development>(policy)) return std::nullopt;
  if (!peer.process || !alive(peer.process)) return "the peer process is gone";
  auto now = running_executable(peer.pid);
  auto inode = peer_socket_inode(connection);
  const bool holds = inode && holds_socket(peer.pid, *inode);
  // Everything above was read from the pinned process only if it still runs now.
  if (!alive(peer.process)) return "the peer process is gone";
  if (!now || *now != peer.exe_identity) return "the peer's executable changed";
  if (!holds) return "the peer process does not hold its connection";
  return std::nullopt;
}

}  // namespace tovelo_helper::peer
