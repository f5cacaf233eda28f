// Child processes on Linux: posix_spawn into a new process group, a pidfd for the exit, ppoll over
// the pidfd and both output pipes on the calling thread.

#include "common/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/fs/unique_fd.hpp"

extern char** environ;

namespace tovelo_common::process {

namespace {

using Clock = std::chrono::steady_clock;

// Highest descriptor number a caller may ask the child to receive.
constexpr int kMaxChildFd = 1023;

using tovelo_common::fs::system_text;
using Fd = tovelo_common::fs::UniqueFd;

Error spawn_error(int err) { return Error{Error::Kind::Spawn, err, system_text(err), {}}; }
// For options refused before any system call fails, so EINVAL stands in for an errno.
Error spawn_error(std::string message) { return Error{Error::Kind::Spawn, EINVAL, std::move(message), {}}; }

// Keeps a descriptor away from 0..2 (this process may have closed its own standard streams) and
// away from the number the child is to receive, so the child's dup2 steps cannot clobber it.
bool move_clear(Fd& fd, int avoid) {
  // Without a number to avoid, `avoid` is -1 and the duplicate lands at 3 or above. With `avoid` 5
  // it lands at 6 or above.
  if (fd.get() > 2 && fd.get() != avoid) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, std::max(3, avoid + 1));
  if (moved < 0) return false;
  fd = Fd(moved);
  return true;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Builds the "NAME=value" entries for the child. Names holding "=" would split at the wrong place
// and a NUL would cut the entry short, so both are refused instead of being passed on altered.
std::expected<std::vector<std::string>, Error> build_env(const Options& o) {
  std::vector<std::string> entries;
  if (o.inherit_env) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  }
  for (const auto& [name, value] : o.env) {
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos) {
      return std::unexpected(spawn_error("an environment variable name is empty or holds \"=\" or a NUL byte"));
    }
    if (has_nul(value)) return std::unexpected(spawn_error("an environment variable value holds a NUL byte"));
    std::string entry = name + "=" + value;
    // The size test comes first so that the index stays in range. Testing for "=" right after the
    // name keeps "PATH" from replacing "PATHX=1".
    auto same = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    if (same != entries.end()) {
      *same = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// One output pipe of the child and where its bytes go. It owns the descriptor, while the text and
// the truncation flag belong to the `Result` in `run`, which must outlive it. An empty `fd` means
// the stream is finished or was never captured.
struct Stream {
  Fd fd;
  std::string* into = nullptr;
  std::size_t cap = 0;
  bool* truncated = nullptr;
  bool stop_at_cap = false;

  // Reads what is there without blocking; closes the stream at end of file or on a read error,
  // and at the cap when it stops there.
  void drain() {
    std::array<char, 65536> buf;
    // Bounded, so a child that writes as fast as we read cannot keep the other stream waiting.
    for (int round = 0; round < 16 && fd; ++round) {
      std::size_t want = buf.size();
      if (stop_at_cap) {
        // Never asks for more than the room left. The inner `min` keeps the unsigned subtraction
        // from wrapping if the text is already at the cap.
        want = std::min(want, cap - std::min(cap, into->size()));
        if (want == 0) {
          *truncated = true;
          fd.reset();
          return;
        }
      }
      ssize_t n = ::read(fd.get(), buf.data(), want);
      if (n > 0) {
        // With a cap of 10, 8 bytes stored and 5 read, the room is 2: two bytes are kept, three
        // dropped, and the stream is marked truncated.
        std::size_t room = cap - std::min(cap, into->size());
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        into->append(buf.data(), keep);
        if (keep < static_cast<std::size_t>(n)) *truncated = true;
        // A short read means the pipe is empty for now.
        if (static_cast<std::size_t>(n) < want) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Nothing to read now, but a writer still exists, so the descriptor stays open for the next
      // poll. End of file and other errors fall through to the reset.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();
    }
  }
};

// A negative pid addresses the process group. The second kill covers a child that has moved itself
// to another group.
void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Must run once per child, after which the pid may be reused and must not be signalled again.
// Retrying on EINTR keeps a signal handler in this process from leaving a zombie behind.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Ties the two spawn objects to a scope, because `run` has many early returns after this point.
// The flags make sure that only what was initialised is destroyed.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = ::posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

// Works in four stages: check the options, prepare descriptors, spawn, then loop until the child
// is reaped and its pipes are closed or the deadline passes. Up to the spawn, an early return
// needs no cleanup of its own, since the `Fd` objects close what was opened; after it, error
// returns must kill and reap the child first.
std::expected<Result, Error> run(const Options& o) {
  if (o.program.empty() || has_nul(o.program)) return std::unexpected(spawn_error("the program path is empty or holds a NUL byte"));
  for (const auto& a : o.args) {
    if (has_nul(a)) return std::unexpected(spawn_error("an argument holds a NUL byte"));
  }
  int child_fd = -1;
  if (o.pass_fd) {
    child_fd = o.pass_fd->child_fd;
    if (child_fd < 3 || child_fd > kMaxChildFd || o.pass_fd->fd < 0) {
      return std::unexpected(spawn_error("the descriptor to pass is not valid"));
    }
  }
  auto env = build_env(o);
  if (!env) return std::unexpected(env.error());

  // Every descriptor is close-on-exec in this process, so a child that another thread starts at
  // the same moment inherits none of them.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  Fd out_r, out_w;
  if (o.capture_stdout) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    out_r = Fd(out_pipe[0]);
    out_w = Fd(out_pipe[1]);
  }
  Fd err_r, err_w;
  if (o.capture_stderr) {
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
    err_r = Fd(err_pipe[0]);
    err_w = Fd(err_pipe[1]);
  }
  Fd in_fd;
  if (o.stdin_bytes) {
    // The input goes into an anonymous memory file rather than a pipe. It can be written in full
    // before the child exists, so a child that does not read its input cannot block the caller.
    in_fd = Fd(::memfd_create("tovelo-stdin", MFD_CLOEXEC));
    if (!in_fd) return std::unexpected(spawn_error(errno));
    std::string_view rest = *o.stdin_bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(in_fd.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(spawn_error(errno));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The child shares this file offset; without the rewind it would start at the end and read
    // nothing.
    if (::lseek(in_fd.get(), 0, SEEK_SET) != 0) return std::unexpected(spawn_error(errno));
  }
  Fd pass;
  if (o.pass_fd) {
    // Duplicated strictly above `child_fd`, so the later dup2 is between different numbers and
    // clears close-on-exec on the child's copy. It also keeps the source out of the range closed
    // after it.
    pass = Fd(::fcntl(o.pass_fd->fd, F_DUPFD_CLOEXEC, child_fd + 1));
    if (!pass) return std::unexpected(spawn_error(errno));
  }
  for (Fd* fd : {&out_r, &out_w, &err_r, &err_w, &in_fd}) {
    if (*fd && !move_clear(*fd, child_fd)) return std::unexpected(spawn_error(errno));
  }
  // Only the read ends are made non-blocking. The child's write ends are separate open files and
  // keep blocking, as programs expect of their standard output.
  for (Fd* fd : {&out_r, &err_r}) {
    if (*fd && ::fcntl(fd->get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(spawn_error(errno));
  }

  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return std::unexpected(spawn_error(ENOMEM));
  auto* fa = &setup.actions;
  int rc = 0;
  // The spawn helpers return their error number instead of setting errno. Only the first failure
  // is kept, so one check after the last step is enough.
  auto step = [&](int r) {
    if (rc == 0) rc = r;
  };
  if (in_fd) {
    step(::posix_spawn_file_actions_adddup2(fa, in_fd.get(), 0));
  } else {
    step(::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
  }
  if (out_w) {
    step(::posix_spawn_file_actions_adddup2(fa, out_w.get(), 1));
  } else {
    step(::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
  }
  if (err_w) {
    step(::posix_spawn_file_actions_adddup2(fa, err_w.get(), 2));
  } else {
    step(::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
  }
  if (pass) {
    step(::posix_spawn_file_actions_adddup2(fa, pass.get(), child_fd));
    // With `child_fd` 5 this closes 3 and 4, and the close-from step below starts at 6. It comes
    // after the dup2 steps because their sources may lie in this range.
    for (int fd = 3; fd < child_fd; ++fd) step(::posix_spawn_file_actions_addclose(fa, fd));
  }
  // Nothing else this process holds reaches the child, whoever opened it without close-on-exec.
  step(::posix_spawn_file_actions_addclosefrom_np(fa, static_cast<bool>(pass) ? child_fd + 1 : 3));

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An attribute set below takes effect only if its flag is given here.
  step(::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // Group 0 makes the child leader of a new group whose id is its pid, which is what lets `-pid`
  // address the group later.
  step(::posix_spawnattr_setpgroup(&setup.attr, 0));
  // Blocked and ignored signals survive an exec, so the child would otherwise inherit this
  // thread's mask and this process's ignored signals.
  step(::posix_spawnattr_setsigmask(&setup.attr, &none));
  step(::posix_spawnattr_setsigdefault(&setup.attr, &all));
  if (rc != 0) return std::unexpected(spawn_error(rc));

  std::vector<char*> argv;
  argv.reserve(o.args.size() + 2);
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env->size() + 1);
  for (auto& e : *env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, o.program.c_str(), fa, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(spawn_error(rc));
  // The parent's write ends must be closed, or the read ends would never report end of file.
  out_w.reset();
  err_w.reset();
  in_fd.reset();
  pass.reset();
  if (o.on_started) o.on_started();

  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (o.time_limit) {
    auto limit = std::max(std::chrono::nanoseconds::zero(), *o.time_limit);
    // A negative limit counts as zero. A limit too large to add to the start time becomes the
    // latest time point instead of overflowing.
    deadline = limit < Clock::time_point::max() - started ? started + limit : Clock::time_point::max();
  }

  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    int err = errno;
    kill_group(pid);
    reap(pid);
    return std::unexpected(Error{Error::Kind::Wait, err, system_text(err), {}});
  }

  Result result;
  Stream streams[2] = {{std::move(out_r), &result.out, o.stdout_cap, &result.out_truncated, o.stop_at_cap},
                       {std::move(err_r), &result.err, o.stderr_cap, &result.err_truncated, o.stop_at_cap}};
  bool exited = false;
  int status = 0;
  // Order matters: the group is signalled before the reap frees the pid for reuse.
  auto on_exit = [&] {
    // The exited leader is a zombie until reaped, so its group id cannot have been reused: the
    // group kill reaches only what the child left behind.
    if (!o.leave_group) ::kill(-pid, SIGKILL);
    status = reap(pid);
    exited = true;
    pidfd.reset();
  };

  for (;;) {
    // An exit alone does not end the loop, since output may still sit in the pipes; closed pipes
    // alone do not either, since the child may still run.
    if (exited && !streams[0].fd && !streams[1].fd) break;
    std::array<pollfd, 3> fds{};
    std::size_t n = 0;
    // The pidfd takes slot 0 while the child is unreaped; the `fds[0]` test below relies on that.
    if (!exited) fds[n++] = pollfd{pidfd.get(), POLLIN, 0};
    for (auto& s : streams) {
      if (s.fd) fds[n++] = pollfd{s.fd.get(), POLLIN, 0};
    }
    timespec ts{};
    timespec* timeout = nullptr;
    bool past_deadline = false;
    if (deadline) {
      auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        past_deadline = true;
      } else {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      // Past the deadline `ts` is still zero, so the poll returns at once and the child gets one
      // last check: if it has already exited, that counts as an exit, not a time-out.
      timeout = &ts;
    }
    int ready = ::ppoll(fds.data(), n, timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (!exited) {
        kill_group(pid);
        reap(pid);
      }
      return std::unexpected(Error{Error::Kind::Wait, err, system_text(err), std::move(result.out)});
    }
    for (auto& s : streams) s.drain();
    if (!exited && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) on_exit();
    if (past_deadline || (ready == 0 && timeout != nullptr)) {
      if (exited) break;  // ended in time; only an escaped descendant still holds the pipes
      kill_group(pid);
      status = reap(pid);
      pidfd.reset();
      // Picks up what was still in the pipes at the kill. This does not wait for end of file,
      // which a process outside the group could hold back.
      for (auto& s : streams) s.drain();
      result.end = Result::End::TimedOut;
      result.signal = SIGKILL;
      return result;
    }
  }

  if (WIFEXITED(status)) {
    result.end = Result::End::Exited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.end = Result::End::Signaled;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

}  // namespace tovelo_common::process
