#pragma once
// Shared by the helper's integration tests and its benchmark: a running helper process on a
// socket in a temporary folder, a signed test catalog, and one exchange over the real socket.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovelo_helper_testing {

struct ExitStatus {
  bool exited = false;
  int code = -1;
};

class HelperProcess {
 public:
  // Starts `exe` with `args`; `env` is the whole environment (name=value). Standard error goes
  // to `stderr_file`, standard output to `stdout_file`.
  HelperProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& env, const std::filesystem::path& stderr_file,
                const std::filesystem::path& stdout_file);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the process ends, at most `limit`; nothing when it still runs.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds limit);
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until a listening helper's socket file is at `socket`.
bool wait_for_socket(const std::string& socket, std::chrono::milliseconds limit);

// A connected client socket, or -1.
int connect_to(const std::string& socket);
// Sends `bytes` (all of them) and reads the reply until the end of the stream.
std::string exchange_raw(const std::string& socket, const std::string& bytes, bool shut_write = false);
std::string read_all(int fd);

// A signed catalog in `dir` with scripts, trusted by the test build of the helper:
//   admin.echo   (admin, script, inverse undo): prints its parameter "name", TVL_UNDO and TVL_UNDO_DATA
//   admin.fail   (admin, script): writes "it broke" to standard error and exits 3
//   admin.sleep  (admin, script, timeout 1 s): sleeps 30 s
//   admin.builtin (admin, built in)
//   plain.echo   (not admin, script)
//   ui.show      (ui)
//   win.only     (windows only)
void write_test_catalog(const std::filesystem::path& dir);

// A request line (without line break) for `function` of the catalog in `dir`.
std::string request_line(const std::filesystem::path& dir, const std::string& function, const std::string& params = "{}",
                         const std::optional<std::string>& undo = std::nullopt, unsigned version = 2);

std::filesystem::path test_keys_dir();
std::string file_text(const std::filesystem::path& p);

}  // namespace tovelo_helper_testing
