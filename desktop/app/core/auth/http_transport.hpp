#pragma once
// The account requests over HTTPS (libcurl): 20 s per exchange, certificate and host-name
// verification always on, connections kept for reuse.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "app/core/auth/transport.hpp"

namespace core::auth {

// The service's own address, used when no (acceptable) `server_url` is stored.
inline constexpr std::string_view BUILT_IN_BASE = "https://api.tovelo.app";
inline constexpr std::string_view USER_AGENT = "tovelo-desktop/0.4.4";

// True when the address's host is this computer (127.0.0.0/8, ::1, localhost): the only hosts
// reached without TLS.
bool is_loopback(const boost::urls::url_view& u);

// The most an answer's body may hold; a longer one ends the exchange with "request failed".
inline constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;

enum class Scheme { Https, Http };

// The scheme under which `address` may carry a token: an absolute https URL with a host, or an
// http URL whose host is this computer (127.0.0.0/8, ::1, localhost); nothing for any other text
// (no scheme, not a URL, plain http elsewhere).
std::optional<Scheme> acceptable_scheme(std::string_view address);

// The base address to use for a configured one: the configured address when `acceptable_scheme`
// takes it, otherwise the built-in address with a warning (which never shows the address's user
// name or password); none configured gives the built-in address.
std::string service_base(std::optional<std::string_view> configured);

class HttpTransport final : public Transport {
 public:
  struct Options {
    // The whole exchange, from connecting to the last byte of the answer.
    std::chrono::milliseconds timeout{20'000};
    // A PEM file of further certificate authorities to trust beside the system's own; it only
    // adds trust, and verification stays on.
    std::optional<std::filesystem::path> extra_ca_file;
  };

  explicit HttpTransport(std::string_view base);
  HttpTransport(std::string_view base, Options options);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  std::expected<Answer, AuthError> send(const Request& request) override;
  const std::string& base() const { return base_; }
  const Options& options() const { return options_; }

 private:
  struct Pool;
  std::string base_;
  Scheme scheme_;
  Options options_;
  std::unique_ptr<Pool> pool_;
};

// Adds the certificates of a PEM text (a std::string) to a TLS context's trust: the body of a
// libcurl SSL-context callback, for every HTTPS client of the app.
int add_pem_trust(void* curl, void* ssl_ctx, void* pem);

// The reason of a libcurl failure: "timed out", "no connection" or "request failed".
std::string transport_error(int curl_code);

}  // namespace core::auth
