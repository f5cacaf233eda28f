#pragma once
// A loopback HTTP/1.1 server for tests, plain or TLS, on a port the system picks. Every request
// is recorded; a handler decides each reply. Later endpoints (browser sign-in, WebSocket) plug
// in as further handlers of the same server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/service_double/test_ca.hpp"
#include "testing/service_double/websocket_api.hpp"

namespace tovelo_testing {

struct HttpRequest {
  std::string method;
  // The request target as sent (path and query).
  std::string target;
  // The path without its query.
  std::string path;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
  // Which connection carried it, counted from 1 in accepting order.
  std::uint64_t connection = 0;

  std::optional<std::string> header(const std::string& lower_name) const;
  // The body as JSON; discarded (null) when it is not JSON.
  nlohmann::json json() const;
};

struct HttpReply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait until this is ready before answering; then, when `then` is set, answer what it gives.
  std::optional<std::shared_future<void>> hold;
  std::function<HttpReply()> then;
  // Never answer: the connection stays open and silent until the server stops.
  bool stall = false;

  static HttpReply json(unsigned status, const nlohmann::json& body);
  static HttpReply empty(unsigned status);
  static HttpReply text(unsigned status, std::string body, std::string content_type);
  static HttpReply stalled();
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

class LoopbackServer {
 public:
  // `tls` null serves plain HTTP; otherwise TLS with the authority's server certificate.
  LoopbackServer(HttpHandler handler, const TestCa* tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Upgrade requests to "/ws" go to `api` (none: they are ordinary requests).
  void set_websocket(WebSocketApi* api);
  // TLS connections are accepted but their handshake is never answered.
  void set_stall_tls(bool stall);

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>" or "http://127.0.0.1:<port>".
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;
  // Waits (bounded) until at least `n` requests have arrived.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovelo_testing
