// A peer of the helper for the integration tests: connects, sends one line, prints the reply.
//
//   tovelo-helper-test-peer <socket> <request-line> [--uid N]
// With --uid the program first becomes that user. An empty request line sends nothing.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc == 5 && std::strcmp(argv[3], "--uid") == 0) {
    uid_t uid = static_cast<uid_t>(std::atoi(argv[4]));
    if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 4;
  }
  std::string line = argv[2];
  if (!line.empty()) {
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
  return 0;
}
