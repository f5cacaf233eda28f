#pragma once
// The local double of the online service: one loopback port (TLS with a test authority, or
// plain HTTP), the account endpoints, per-test scripted replies, and a record of every request.
//
//   ServiceDouble service;                       // TLS; trust service.ca_file()
//   service.script("POST", "/api/auth/refresh", HttpReply::empty(503));
//   ... service.requests_to("/api/auth/refresh") ...
//
// Each group of endpoints is a class with `handle(request)` that answers the paths it serves
// (AccountApi for sign-in and accounts); `built_in` asks the groups in turn. The server below
// (LoopbackServer) knows nothing of the service and carries any handler.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/service_double/account_api.hpp"
#include "testing/service_double/http_server.hpp"
#include "testing/service_double/test_ca.hpp"
#include "testing/service_double/update_api.hpp"
#include "testing/service_double/websocket_api.hpp"
#include "testing/support.hpp"

namespace tovelo_testing {

class ServiceDouble {
 public:
  struct Options {
    bool tls = true;
    // The names the server certificate is made for.
    std::string cert_names = "IP:127.0.0.1,IP:::1,DNS:localhost";
  };

  ServiceDouble();
  explicit ServiceDouble(Options options);
  ~ServiceDouble();

  // "https://127.0.0.1:<port>" (or http).
  std::string base_url() const { return server_->base_url(); }
  // "wss://127.0.0.1:<port>/ws" (or ws).
  std::string ws_url() const;
  // The PEM file of the authority that signed the server's certificate (TLS only).
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const TestCa& ca() const { return *ca_; }

  // The next `times` requests with this method and path get `reply` instead of the built-in
  // answer (404 for paths nobody serves). Scripts for one route are used in the order given.
  void script(const std::string& method, const std::string& path, HttpReply reply, int times = 1);
  // Requests with this method and path are answered only once `until` is ready.
  void hold(const std::string& method, const std::string& path, std::shared_future<void> until);

  AccountApi& accounts() { return accounts_; }
  // The download routes: web UI feed and packages, catalog offer and files, app releases.
  UpdateApi& updates() { return updates_; }
  // The WebSocket endpoint "/ws" on the same port; hello accepts the tokens the accounts issued.
  WebSocketApi& websocket() { return websocket_; }
  // TLS handshakes are accepted but never answered while this is on.
  void stall_tls(bool stall) { server_->set_stall_tls(stall); }

  std::vector<HttpRequest> requests() const { return server_->requests(); }
  std::vector<HttpRequest> requests_to(const std::string& path) const;
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return server_->wait_for_requests(n, limit);
  }

 private:
  struct Scripted {
    std::string method;
    std::string path;
    HttpReply reply;
    int left;
  };
  struct Held {
    std::string method;
    std::string path;
    std::shared_future<void> until;
  };
  HttpReply dispatch(const HttpRequest& request);
  HttpReply built_in(const HttpRequest& request);

  TempDir dir_;
  std::unique_ptr<TestCa> ca_;
  std::filesystem::path ca_file_;
  AccountApi accounts_;
  UpdateApi updates_;
  WebSocketApi websocket_;
  std::mutex mu_;
  std::vector<Scripted> scripted_;
  std::vector<Held> held_;
  // Last, so that it stops before what its handler uses goes away.
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tovelo_testing
