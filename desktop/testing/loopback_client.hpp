#pragma once
// A plain TCP client for tests of loopback servers: connect, send bytes in pieces, read until
// the server closes, every step bounded in time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelo_testing {

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port; `connected()` says whether that worked.
  explicit LoopbackClient(std::uint16_t port);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the peer is gone.
  bool send(std::string_view bytes);

  struct Read {
    std::string bytes;
    // The server closed the connection (end of file or reset) within the limit.
    bool closed = false;
  };
  // Reads until the server closes or `limit` passes.
  Read read_all(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

struct HttpAnswer {
  unsigned status = 0;
  // The header block (status line included) and the body.
  std::string head;
  std::string body;
};

// One request (`request` holds the request line and headers) and the server's whole answer;
// none when nothing came back before the server closed or the limit passed.
std::optional<HttpAnswer> http_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
// "GET <target> HTTP/1.1" with a Host header, through `http_exchange`.
std::optional<HttpAnswer> http_get(std::uint16_t port, std::string_view target,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tovelo_testing
