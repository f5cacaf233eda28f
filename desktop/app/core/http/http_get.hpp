#pragma once
// The GET requests of the background downloads (web UI packages, catalogs, app releases): one
// small interface, on libcurl in the app and a fake in tests. A body stops at the caller's cap
// while it is received; only https addresses are fetched (plain http on this computer only when
// the client allows it), and every redirect is checked by the same rule before it is followed.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace core::http {

struct Response {
  long status = 0;
  std::string body;
};

struct GetError {
  enum class Kind { Transport, TooLarge };
  Kind kind = Kind::Transport;
  // The client's own text (Transport); empty for TooLarge, which callers word themselves.
  std::string text;
};

class HttpGet {
 public:
  virtual ~HttpGet() = default;
  // The answer (any status) with a body of at most `limit` bytes.
  virtual std::expected<Response, GetError> get(const std::string& url, std::size_t limit) = 0;
};

struct Options {
  // The whole exchange, from connecting to the last byte (redirects included).
  std::chrono::milliseconds timeout{60'000};
  std::string user_agent = "tovelo-desktop/0.4.4";
  // Plain http to 127.0.0.0/8, ::1 or localhost (a development service, tests).
  bool allow_loopback_http = false;
  // A PEM file of further certificate authorities to trust beside the system's own.
  std::optional<std::filesystem::path> extra_ca_file;
};

std::unique_ptr<HttpGet> make_curl_get(Options options);

// The body of a 2xx answer, or "{url}: status {status}", "{url}: too large" (a body of exactly
// `limit` bytes passes) or the client's own text.
std::expected<std::string, std::string> fetch_limited(HttpGet& client, const std::string& url, std::size_t limit);

// Whether a download may go to `url`: an absolute https URL with a host, or (when allowed) http
// to this computer.
bool url_allowed(std::string_view url, bool allow_loopback_http);

// "404 Not Found": the status with its reason phrase.
std::string status_text(long status);

// The options for a service at `base`: loopback http only when the service itself is reached so.
Options options_for(std::string_view base);

}  // namespace core::http
