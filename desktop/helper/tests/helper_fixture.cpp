/*
 * Runs a helper executable as a child process, exchanges bytes with it over a Unix stream socket
 * and builds the signed catalog that requests name. The parts are meant to be used in order: write
 * the catalog, start the process, poll until its socket file is ready, then send a built request
 * line and read until the peer closes. The process object owns the child: it remembers whether the
 * exit status was collected, and destruction kills and reaps a child that was not. Waiting is done
 * by polling every 10 ms against a steady clock, so changes to the system time do not stretch or
 * cut a limit.
 */
#include "helper/tests/helper_fixture.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/crypto/crypto.hpp"
#include "common/json/writer.hpp"
#include "signer/signer.hpp"

namespace tovelo_helper_testing {

HelperProcess::HelperProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::filesystem::path& stderr_file,
                             const std::filesystem::path& stdout_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so a child that reads it gets end of file at once and cannot wait
  // on the terminal of the test run.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_s, so that vector must be complete first; growing
  // it afterwards could move the strings and leave the pointers dangling. The environment below
  // follows the same order.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  // posix_spawn returns the error number and does not report through errno, which is why rc goes
  // to strerror. The path is used as given, without a PATH search.
  int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}: {}", exe.string(), std::strerror(rc)));
}

HelperProcess::~HelperProcess() {
  // Once the child is reaped its pid may belong to another process, so the flag keeps the kill
  // from hitting a stranger. The wait after the kill keeps a zombie from staying behind.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
}

// The exit status can be collected once, and running() collects it too when it finds the child
// ended. Call this first if the status matters.
std::optional<ExitStatus> HelperProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t w = ::waitpid(pid_, &st, WNOHANG);
    if (w == pid_) {
      reaped_ = true;
      // A child that exits with 3 gives {true, 3}; one ended by a signal gives {false, -1}.
      return ExitStatus{WIFEXITED(st), WIFEXITED(st) ? WEXITSTATUS(st) : -1};
    }
    // The limit is tested after the poll, so a limit of 0 still looks once. running() depends on
    // that.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool HelperProcess::running() {
  if (reaped_) return false;
  return !wait_exit(std::chrono::milliseconds(0)).has_value();
}

int connect_to(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a closing zero byte, which the zeroed struct provides. With the
  // 108 bytes of Linux, a path of 107 bytes fits and one of 108 is refused.
  if (socket.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool wait_for_socket(const std::string& socket, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Unlike wait_exit, a limit of 0 returns false without looking.
  while (std::chrono::steady_clock::now() < end) {
    // Only a bound socket file counts; a connection attempt would be a request of its own.
    // The mode is opened up after listen, so a socket with mode 0666 listens.
    struct stat st{};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0666) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string read_all(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An error ends the reading just like an orderly close, so the caller gets the bytes that came
    // before it and cannot tell the two apart.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

std::string exchange_raw(const std::string& socket, const std::string& bytes, bool shut_write) {
  int fd = connect_to(socket);
  // The marker text keeps a failed connection distinct from a peer that closed without a reply,
  // which gives an empty string.
  if (fd < 0) return "<no connection>";
  std::string_view rest = bytes;
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
    // process.
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    // A failed send does not skip the reading: the peer may have answered and stopped reading
    // before it took the whole request.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closes the sending half alone, so the peer sees the end of the input while the reply can still
  // arrive.
  if (shut_write) ::shutdown(fd, SHUT_WR);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

std::filesystem::path test_keys_dir() { return TOVELO_HELPER_TEST_KEYS_DIR; }

std::string file_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened yields an empty string, not an exception.
  s << f.rdbuf();
  return s.str();
}

namespace {

void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

nlohmann::json function(const std::string& id, const std::string& kind, bool admin, nlohmann::json impl,
                        unsigned timeout = 10, std::vector<std::string> platforms = {"macos"}) {
  nlohmann::json f = {{"id", id},
                      {"kind", kind},
                      {"title", id},
                      {"summary", id},
                      {"platforms", platforms},
                      {"risk", "low"},
                      {"needs_admin", admin},
                      {"params", {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}}}}},
                      {"returns", {{"type", "object"}}},
                      {"timeout_sec", timeout},
                      {"impl", impl}};
  return f;
}

nlohmann::json script_impl(const std::filesystem::path& dir, const std::string& file, const std::string& text,
                           const std::string& platform = "macos") {
  put(dir / file, text);
  // The hash is taken from the same text that was just written, so script and catalog entry agree
  // until a test alters one of them.
  return {{platform, {{"type", "script"}, {"file", file}, {"sha256", tovelo_common::crypto::sha256_hex(text)}}}};
}

}  // namespace

void write_test_catalog(const std::filesystem::path& dir) {
  nlohmann::json fns = nlohmann::json::array();
  // The script prints its data value unquoted, so it must be JSON already. With the name Ann and
  // neither undo variable set, the line is {"name":"Ann","undo":"0","data":null}.
  auto echo = function("admin.echo", "action", true,
                       script_impl(dir, "scripts/echo.zsh",
                                   "printf '{\"name\":\"%s\",\"undo\":\"%s\",\"data\":%s}\\n' \"$TVL_PARAM_NAME\" "
                                   "\"${TVL_UNDO:-0}\" \"${TVL_UNDO_DATA:-null}\"\n"));
  echo["undo"] = {{"strategy", "inverse"},
                 {"note", "Puts it back."},
                 {"data", {{"type", "object"}, {"properties", {{"x", {{"type", "integer"}}}}}}}};
  fns.push_back(echo);
  fns.push_back(function("admin.fail", "action", true,
                         script_impl(dir, "scripts/fail.zsh", "print -u2 'it broke'\nexit 3\n")));
  fns.push_back(function("admin.sleep", "action", true, script_impl(dir, "scripts/sleep.zsh", "sleep 30\n"), 1));
  fns.push_back(function("admin.builtin", "action", true, {{"macos", {{"type", "builtin"}}}}));
  fns.push_back(function("plain.echo", "check", false, script_impl(dir, "scripts/plain.zsh", "print '{}'\n")));
  fns.push_back(function("ui.show", "ui", true, script_impl(dir, "scripts/ui.zsh", "print '{}'\n")));
  fns.push_back(function("win.only", "action", true, script_impl(dir, "scripts/win.ps1", "{}", "windows"), 10,
                         {"windows"}));
  nlohmann::json cat = {{"format", 1}, {"version", "2026.12.19-test"}, {"functions", fns}};
  put(dir / "catalog.json", cat.dump(2));
  // Signing comes last because it works on the folder: the scripts were written while the entries
  // were built, and catalog.json just above.
  auto key = tovelo_tools::SigningKey::from_secret_file_text(file_text(test_keys_dir() / "catalog.secret"));
  if (!key) throw std::runtime_error("cannot read the test catalog key: " + key.error());
  if (auto s = tovelo_tools::sign_catalog_dir(dir, *key, "2026-12-19T00:00:00Z"); !s) {
    throw std::runtime_error("cannot sign the test catalog: " + s.error());
  }
}

std::string request_line(const std::filesystem::path& dir, const std::string& function, const std::string& params,
                         const std::optional<std::string>& undo, unsigned version) {
  // Doubled braces are fmt's escape for a literal one.
  std::string out = fmt::format("{{\"version\":{},\"catalog_dir\":", version);
  tovelo_common::json::write_string(out, dir.string());
  out += ",\"scripts_base\":";
  tovelo_common::json::write_string(out, dir.string());
  out += ",\"function\":";
  tovelo_common::json::write_string(out, function);
  // The parameters and the undo value are inserted as raw JSON, so malformed text reaches the
  // helper unchanged, while the folder and the function name are escaped.
  out += ",\"params\":" + params;
  if (undo) out += ",\"undo\":" + *undo;
  out += "}";
  return out;
}

}  // namespace tovelo_helper_testing
