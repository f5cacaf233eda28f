/*
 * Answers the requests the loopback server passes on: a scripted reply comes first, then the
 * account endpoints, then the download routes, and otherwise a 404. Tests add scripts and holds
 * from their side while dispatch reads them on the server's side, so both lists are touched only
 * under mu_. WebSocket upgrades take another way, through websocket_, which asks accounts_ whether
 * a token is valid.
 */
#include "testing/service_double/service_double.hpp"

namespace tovelo_testing {

ServiceDouble::ServiceDouble() : ServiceDouble(Options{}) {}

// The authority is made for plain HTTP too, so ca() can be used in both modes, while ca_file()
// stays an empty path without TLS.
ServiceDouble::ServiceDouble(Options options) : ca_(std::make_unique<TestCa>(options.cert_names)) {
  if (options.tls) {
    ca_file_ = dir_ / "service-ca.pem";
    ca_->write_ca(ca_file_);
  }
  server_ = std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return dispatch(r); },
                                             options.tls ? ca_.get() : nullptr);
  websocket_.set_token_check([this](const std::string& token) { return accounts_.token_valid(token); });
  server_->set_websocket(&websocket_);
}

std::string ServiceDouble::ws_url() const {
  std::string base = server_->base_url();
  return (base.starts_with("https://") ? "wss://" + base.substr(8) : "ws://" + base.substr(7)) + "/ws";
}

ServiceDouble::~ServiceDouble() { server_.reset(); }

void ServiceDouble::script(const std::string& method, const std::string& path, HttpReply reply, int times) {
  std::lock_guard lock(mu_);
  scripted_.push_back(Scripted{method, path, std::move(reply), times});
}

void ServiceDouble::hold(const std::string& method, const std::string& path, std::shared_future<void> until) {
  std::lock_guard lock(mu_);
  held_.push_back(Held{method, path, std::move(until)});
}

std::vector<HttpRequest> ServiceDouble::requests_to(const std::string& path) const {
  std::vector<HttpRequest> out;
  for (auto& r : server_->requests())
    if (r.path == path) out.push_back(r);
  return out;
}

HttpReply ServiceDouble::dispatch(const HttpRequest& request) {
  std::optional<HttpReply> reply;
  std::optional<std::shared_future<void>> hold;
  {
    std::lock_guard lock(mu_);
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
      if (it->method == request.method && it->path == request.path) {
        reply = it->reply;
        // Erasing makes `it` invalid, so the loop must end here. With `times` 2 the first match
        // leaves 1 and the second removes the entry; 0 still serves one request, as the count
        // drops before the test.
        if (--it->left <= 0) scripted_.erase(it);
        break;
      }
    }
    // No break, so the latest matching hold wins. Holds are not used up by a request.
    for (const auto& h : held_)
      if (h.method == request.method && h.path == request.path) hold = h.until;
  }
  // A held request is looked at only once it is released, as a slow service would.
  if (hold) {
    HttpReply waiting;
    waiting.hold = *hold;
    // The script was already used up on arrival, but the built-in answer is worked out at release
    // and sees the state of that moment. The request is captured by value because it must outlive
    // this call.
    waiting.then = [this, request, reply] { return reply ? *reply : built_in(request); };
    return waiting;
  }
  if (reply) return *reply;
  return built_in(request);
}

HttpReply ServiceDouble::built_in(const HttpRequest& request) {
  if (auto built = accounts_.handle(request)) return *built;
  if (auto built = updates_.handle(request)) return *built;
  return HttpReply::json(404, {{"error", "not_found"}, {"message", "Nothing is here."}});
}

}  // namespace tovelo_testing
