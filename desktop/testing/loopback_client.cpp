/*
 * Talks to a server on this machine over a blocking IPv4 socket. http_get() builds a request for
 * http_exchange(), which connects, sends it, reads until the server closes or the limit passes,
 * and splits the result at the first blank line. Content-Length is not consulted, so a server that
 * keeps the connection open costs the whole limit.
 */
#include "testing/loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tovelo_testing {

LoopbackClient::LoopbackClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd_);
    // Marks the client as unconnected and keeps the destructor from closing the descriptor again.
    fd_ = -1;
  }
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE that would end the
    // test process. A call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

LoopbackClient::Read LoopbackClient::read_all(std::chrono::milliseconds limit) {
  Read out;
  // Fixed once, so a server that trickles bytes cannot extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return out;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<HttpAnswer> http_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds limit) {
  LoopbackClient c(port);
  if (!c.connected() || !c.send(request)) return std::nullopt;
  auto got = c.read_all(limit);
  const auto end = got.bytes.find("\r\n\r\n");
  if (end == std::string::npos || !got.bytes.starts_with("HTTP/1.1 ")) return std::nullopt;
  HttpAnswer a;
  // Keeps the line break of the last header; the body starts after all four separator bytes.
  a.head = got.bytes.substr(0, end + 2);
  a.body = got.bytes.substr(end + 4);
  // "HTTP/1.1 " is nine characters, so "HTTP/1.1 404 Not Found" gives 404.
  a.status = static_cast<unsigned>(std::stoul(got.bytes.substr(9, 3)));
  return a;
}

std::optional<HttpAnswer> http_get(std::uint16_t port, std::string_view target, std::chrono::milliseconds limit) {
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nAccept: text/html\r\n\r\n";
  return http_exchange(port, request, limit);
}

}  // namespace tovelo_testing
