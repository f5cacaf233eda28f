// A peer of the helper for the integration tests: connects, sends one line, prints the reply.
//
//   tovelo-helper-test-peer <socket> <request-line> [--uid N] [--wait-ms N] [--exec EXE | --handoff EXE]
//       --uid N       first becomes that user
//       --wait-ms N   waits that long after connecting, before anything else
//       --exec EXE    then replaces itself with EXE, which inherits the connection and sends the line
//       --handoff EXE then forks: the child sends the line and prints the reply; the parent closes
//                     its connection and replaces itself with EXE (use "-" to exit instead)
//   tovelo-helper-test-peer --fd N <request-line>   uses the connection already open as descriptor N
//   tovelo-helper-test-peer --sleep                 sleeps until killed (an image to become)
// An empty request line sends nothing and ends the sending side; "-" sends nothing and waits.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int talk(int fd, std::string line) {
  if (line == "-") {
    // Silent: only the helper's own time-out ends this.
  } else if (!line.empty()) {
    line.push_back('\n');
    // A refused peer may find the connection already closed; the reply is still there to read.
    (void)send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  } else {
    shutdown(fd, SHUT_WR);
  }
  std::string reply;
  char buf[8192];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--sleep") == 0) {
    for (;;) pause();
  }
  if (argc == 4 && std::strcmp(argv[1], "--fd") == 0) return talk(std::atoi(argv[2]), argv[3]);
  if (argc < 3) return 2;
  const char* exec_exe = nullptr;
  const char* handoff_exe = nullptr;
  int wait_ms = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--uid") == 0) {
      uid_t uid = static_cast<uid_t>(std::atoi(argv[i + 1]));
      if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
    } else if (std::strcmp(argv[i], "--wait-ms") == 0) {
      wait_ms = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--exec") == 0) {
      exec_exe = argv[i + 1];
    } else if (std::strcmp(argv[i], "--handoff") == 0) {
      handoff_exe = argv[i + 1];
    } else {
      return 2;
    }
  }
  // Not closed on exec: an image this process becomes keeps the connection.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 4;
  }
  if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  if (exec_exe) {
    const std::string fd_text = std::to_string(fd);
    execl(exec_exe, exec_exe, "--fd", fd_text.c_str(), argv[2], static_cast<char*>(nullptr));
    return 5;
  }
  if (handoff_exe) {
    pid_t child = fork();
    if (child < 0) return 6;
    if (child == 0) return talk(fd, argv[2]);
    close(fd);
    if (std::strcmp(handoff_exe, "-") == 0) return 0;
    execl(handoff_exe, handoff_exe, "--sleep", static_cast<char*>(nullptr));
    return 5;
  }
  return talk(fd, argv[2]);
}
