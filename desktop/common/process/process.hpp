#pragma once
// The one way this system starts a child process.
//
// The child is started directly (no shell) as the leader of a process group of its own, with
// standard input from the null device (or from given bytes), its standard output and standard
// error on pipes that the calling thread drains together while it waits for the exit on a pidfd.
// Output past a stream's cap is read and thrown away, so a talkative child never stalls on a full
// pipe. When the child has exited, or the time limit has passed, its whole group gets SIGKILL
// and the child is reaped; the pipes are drained until they close or until the deadline, so a
// descendant that escaped the group and keeps them open cannot hold the caller past it.
// Every path out of `run` reaps the child and closes every descriptor it opened.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovelo_common::process {

struct Options {
  // Absolute path of the executable; it becomes the child's argv[0].
  std::string program;
  // argv[1..], passed as they are.
  std::vector<std::string> args;

  // false: the child's environment holds only `env`. true: this process's environment, then `env`.
  bool inherit_env = false;
  // Applied in order; a pair replaces an earlier value of the same name.
  std::vector<std::pair<std::string, std::string>> env;

  // Bytes kept of each stream; what comes after is read and discarded.
  std::size_t stdout_cap = 1 << 20;
  std::size_t stderr_cap = 64 << 10;
  // true: a stream is closed as soon as its cap is reached instead of drained, so a child that
  // keeps writing fails on its next write (EPIPE or SIGPIPE) instead of running on.
  bool stop_at_cap = false;
  // false: the child's standard output goes to the null device.
  bool capture_stdout = true;
  // false: the child's standard error goes to the null device.
  bool capture_stderr = true;
  // true: what the child started in its process group keeps running after the child has exited
  // (an opener that starts a long-lived program). A time-out still kills the whole group.
  bool leave_group = false;
  // Called on the calling thread once the child has been started, before waiting for it.
  std::function<void()> on_started;

  // Counted from the moment the child has been started. None: no limit.
  std::optional<std::chrono::nanoseconds> time_limit;

  // The child's standard input: these bytes (it reads them, then end of file), else the null device.
  std::optional<std::string> stdin_bytes;

  // A descriptor of this process that the child gets as descriptor `child_fd` (>= 3).
  struct PassFd {
    int fd = -1;
    int child_fd = 3;
  };
  std::optional<PassFd> pass_fd;
};

struct Result {
  enum class End {
    Exited,    // ended by itself: `exit_code` holds its code
    Signaled,  // killed by a signal it did not get from us: `signal` holds it
    TimedOut,  // the time limit passed; we killed the group
  };
  End end = End::Exited;
  int exit_code = 0;
  int signal = 0;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool success() const { return end == End::Exited && exit_code == 0; }
};

struct Error {
  enum class Kind {
    Spawn,  // the child could not be started (bad option, missing program, no resources)
    Wait,   // the child was started but waiting for it failed; it has been killed and reaped
  };
  Kind kind;
  int error_number = 0;  // errno, when the system gave one
  std::string message;   // the system's description of the failure, or ours
  std::string out;       // Wait: the standard output read before the failure (within its cap)
};

std::expected<Result, Error> run(const Options& options);

// The standard output of a child that ran to success, with invalid UTF-8 replaced; nothing when it
// could not be started, ran past its limit or exited with another status.
std::optional<std::string> success_text(const Options& options);

}  // namespace tovelo_common::process
