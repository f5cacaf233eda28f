/*
 * Runs the daemon from its command line to its exit: it picks the socket path and policy, opens
 * the listening socket and starts a fixed set of threads that each accept and serve connections.
 * The threads share one state object with the policy, the dispatch state, the per-user counts and
 * the stop signals. The main thread sleeps until a connection thread finds that the executable on
 * disk has changed. That thread stops further accepting and answers its own connection, after
 * which the main thread waits for the running requests and joins the threads.
 */
#include "helper/server/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "common/build_config.hpp"
#include "common/helper_protocol/helper_protocol.hpp"
#include "common/text/utf8.hpp"

namespace tovelo_helper::server {

namespace protocol = tovelo_common::helper_protocol;

using connection::log_line;

// Reads left to right and stops at "--version" or at the first unknown argument, so whichever
// comes first wins. A repeated "--socket" replaces the earlier value, and one without a value
// clears it: "--socket /a --socket" falls back to the environment or the default.
Arguments parse_arguments(std::span<const std::string> args) {
  Arguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version") {
      out.kind = Arguments::Kind::Version;
      return out;
    }
    if (a == "--socket") {
      if (i + 1 < args.size()) {
        out.socket = args[++i];
      } else {
        out.socket.reset();
      }
      continue;
    }
    out.kind = Arguments::Kind::Unknown;
    out.unknown = a;
    return out;
  }
  return out;
}

std::string choose_socket_path(const std::optional<std::string>& from_command_line, const char* env_value) {
  if (from_command_line) return *from_command_line;
  // A variable that is set but empty still wins over the default, and listen_on then refuses the
  // empty path.
  if (env_value) return env_value;
  return std::string(protocol::default_socket_path);
}

std::optional<ExeIdentity> exe_identity(const std::string& path) {
  struct stat st{};
  // Follows links, so the identity is that of the file the path leads to now.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return peer::exe_identity_of(st);
}

namespace {

// Reads errno, so it must be called before another system call can change it.
std::string sys_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Every missing folder is created with mode 0755; folders that exist are left as they are.
std::expected<void, std::string> create_folders(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) return {};
  // Parents come first: for "/run/a/b" with only "/run" present, the recursion stops at "/run",
  // then makes "/run/a" and then "/run/a/b". A relative path ends at the empty parent.
  if (auto up = create_folders(dir.parent_path()); !up) return up;
  // EEXIST is no failure, since another process may have made the folder after the stat above.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::unexpected(sys_error(fmt::format("cannot create the folder {}", dir.string())));
  }
  return {};
}

// A folder that another user can change would let them swap the socket under the helper.
std::expected<void, std::string> check_folder(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(sys_error(fmt::format("cannot read the folder {}", dir.string())));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  // Besides root, the helper's own effective user may own the folder, which lets it run without
  // root.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("the socket folder {} is not owned by root", dir.string()));
  }
  // Mode 0755 passes; 0775 fails on the group bit, and a shared folder with mode 1777 fails too,
  // as the sticky bit is not considered.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(fmt::format("the socket folder {} is writable by others", dir.string()));
  }
  return {};
}

}  // namespace

// Checks the path and its folder, clears an old socket, then binds, listens and opens the mode, in
// that order. Each failure returns a text that run_helper logs before it exits.
std::expected<UniqueFd, std::string> listen_on(const std::string& path) {
  // The system would read the path only up to the NUL and bind a different name.
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the socket path contains a NUL byte"));
  if (path.size() > protocol::max_socket_path_bytes) {
    return std::unexpected(fmt::format("the socket path is longer than {} bytes", protocol::max_socket_path_bytes));
  }
  if (path.empty()) return std::unexpected(std::string("the socket path is empty"));
  const std::filesystem::path p(path);
  // A bare name such as "helper.sock" has no parent, so the current folder is checked instead, and
  // nothing is created.
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (p.has_parent_path()) {
    if (auto made = create_folders(dir); !made) return std::unexpected(made.error());
  }
  if (auto ok = check_folder(dir); !ok) return std::unexpected(ok.error());

  struct stat st{};
  // lstat does not follow links, so a link that points to a socket is refused rather than removed.
  if (::lstat(path.c_str(), &st) == 0) {
    // Only a socket left by an earlier run is ours to remove.
    if (!S_ISSOCK(st.st_mode)) return std::unexpected(fmt::format("{} exists and is not a socket", path));
    // bind fails on a name that exists, even when no process listens there any more.
    if (::unlink(path.c_str()) != 0) return std::unexpected(sys_error(fmt::format("cannot remove the old socket {}", path)));
  }

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(sys_error("cannot create the socket"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Relies on the length check above; the rest of the zeroed address ends the path.
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(sys_error(fmt::format("cannot bind {}", path)));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(sys_error("cannot listen"));
  // Who may use the helper is the peer check's decision, not the file's.
  if (::chmod(path.c_str(), 0666) != 0) return std::unexpected(sys_error(fmt::format("cannot open {} to users", path)));
  return fd;
}

namespace {

// Connections per user, so that one user's connections cannot hold every slot.
class UserCounts {
 public:
  // False means the user is at the cap and nothing was counted, so only a successful take may be
  // followed by give_back.
  bool take(uid_t uid) {
    std::lock_guard lock(mutex_);
    unsigned& n = counts_[uid];
    if (n >= max_connections_per_user) return false;
    ++n;
    return true;
  }
  void give_back(uid_t uid) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(uid);
    // The entry goes at zero, so the map does not grow with every user ever seen: two takes give
    // 2, and two give_backs lead to 1 and then to removal.
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<uid_t, unsigned> counts_;
};

std::optional<uid_t> peer_uid(int conn) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// Held by shared_ptr in the thread function and its handler, so it lives as long as any of them.
struct Shared {
  peer::PeerPolicy policy;
  dispatch::DispatchState dispatch;
  connection::ReadLimits limits;
  std::atomic<unsigned> in_flight{0};
  UserCounts users;
  std::atomic<bool> stopping{false};
  // Released once the connection that showed a newer executable has been answered.
  std::binary_semaphore stop_answered{0};
};

std::optional<std::string> own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // Fails when the running file has already been removed, as the link then names a path that does
  // not exist; the helper then runs without watching its executable.
  auto canonical = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

}  // namespace

int run_helper(const Config& config) {
  log_line(fmt::format("{} listening on {} ({})", name_and_version, config.socket_path, peer::describe(config.policy)));

  std::optional<std::string> exe_path = own_executable();
  std::optional<ExeIdentity> exe_id;
  if (exe_path) exe_id = exe_identity(*exe_path);
  // If false, no connection ever starts the stop, and the helper serves until it is ended from
  // outside.
  const bool watch_exe = exe_path && exe_id;

  auto shared = std::make_shared<Shared>();
  shared->policy = config.policy;
  shared->dispatch = dispatch::DispatchState{config.catalog_key_set, dispatch::catalog_runtime()};
  shared->limits = config.limits;

  auto listener = listen_on(config.socket_path);
  if (!listener) {
    log_line(fmt::format("helper stopped: {}", listener.error()));
    return 1;
  }

  // Each connection thread accepts for itself, so a request needs no hand-over between threads;
  // there are as many threads as connections may be handled at once, and the listen queue holds
  // the rest.
  const int listen_fd = listener->get();
  const auto handler = [shared](const protocol::HelperRequest& r, uid_t user) {
    return dispatch::dispatch_request(shared->dispatch, r, user);
  };
  auto serve = [shared, handler, listen_fd, watch_exe, exe_path, exe_id] {
    for (;;) {
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // Tested before the accept result, because the shutdown of the listening socket makes
      // waiting accepts fail, and that must end the thread rather than be logged as an error.
      if (shared->stopping.load(std::memory_order_acquire)) {
        // Accepted after the stop began: never served, as if still in the queue.
        if (c >= 0) ::close(c);
        return;
      }
      if (c < 0) {
        if (errno != EINTR) log_line(fmt::format("accept failed: {}", std::strerror(errno)));
        continue;
      }
      UniqueFd conn(c);
      // Looked at only when a connection arrives, so an idle helper does not notice a change. A
      // missing file gives an empty identity, which also differs.
      if (watch_exe && exe_identity(*exe_path) != exe_id) {
        // The exchange lets exactly one thread lead the stop, so the semaphore is released once; a
        // thread that comes second leaves without answering its connection.
        if (shared->stopping.exchange(true, std::memory_order_acq_rel)) return;
        log_line("a newer helper is on disk: stopping once the running requests are done");
        // No thread accepts any further connection.
        ::shutdown(listen_fd, SHUT_RDWR);
        connection::handle_connection(std::move(conn), shared->policy, dispatch::refuse_helper_updated, shared->limits);
        shared->stop_answered.release();
        return;
      }
      // A user at their cap is answered at once, before anything else is looked at.
      const auto uid = peer_uid(conn.get());
      // A user id that cannot be read is not counted, so the give_back below is skipped for it as
      // well.
      if (uid && !shared->users.take(*uid)) {
        connection::send_line(conn.get(),
                              connection::reply_line(protocol::HelperResponse::refused(
                                  std::string(protocol::refusal::helper_busy), std::string(protocol::refusal::helper_busy_text))),
                              shared->limits);
        continue;
      }
      shared->in_flight.fetch_add(1, std::memory_order_acq_rel);
      connection::handle_connection(std::move(conn), shared->policy, handler, shared->limits);
      if (uid) shared->users.give_back(*uid);
      shared->in_flight.fetch_sub(1, std::memory_order_acq_rel);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < max_connections; ++i) {
    try {
      threads.emplace_back(serve);
    } catch (...) {
      break;  // fewer threads serve fewer connections at once
    }
  }
  if (threads.empty()) {
    log_line("helper stopped: cannot start the connection threads");
    return 1;
  }

  // Blocks for the helper's whole normal life, until the thread leading the stop has answered its
  // connection.
  shared->stop_answered.acquire();
  while (shared->in_flight.load(std::memory_order_acquire) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The join also covers a thread that passed the stop test but had not yet raised in_flight when
  // it was read as 0.
  for (auto& t : threads) t.join();
  // Closed only after the join: the threads use the bare descriptor number, which the system could
  // otherwise give to another file.
  listener->reset();
  log_line("helper stopped: a newer helper is on disk, which launchd starts");
  return 0;
}

// Returns 2 for bad arguments, 0 after printing the version, and otherwise what run_helper
// returns. Needs `argc` of at least 1, since the first entry is skipped.
int helper_main(int argc, char** argv, const std::string& team_id, const std::string& team_key_set,
                const std::string& catalog_key_set) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& arg : args) {
    if (!tovelo_common::text::is_valid_utf8(arg)) {
      log_line(fmt::format("argument is not valid UTF-8: {}", tovelo_common::text::lossy_utf8(arg)));
      return 2;
    }
  }
  Arguments a = parse_arguments(args);
  if (a.kind == Arguments::Kind::Version) {
    std::fputs(fmt::format("{}\n", name_and_version).c_str(), stdout);
    return 0;
  }
  if (a.kind == Arguments::Kind::Unknown) {
    log_line(fmt::format("unknown argument: {}", a.unknown));
    return 2;
  }
  Config config;
  config.socket_path = choose_socket_path(a.socket, std::getenv(std::string(protocol::socket_env).c_str()));
  peer::PeerPolicy policy = peer::policy_from_env(std::getenv("TOVELO_HELPER_PEER_POLICY"));
  // The caller's team and keys replace the built-in ones set by policy_from_env, so main decides
  // which keys count; under the development policy they go unused.
  if (auto* s = std::get_if<peer::SignedApp>(&policy)) {
    s->team_id = team_id;
    s->team_key_set = team_key_set;
  }
  config.policy = std::move(policy);
  config.catalog_key_set = catalog_key_set;
  return run_helper(config);
}

}  // namespace tovelo_helper::server
