#pragma once
// The service's sign-in and account endpoints as a test double: e-mail codes, device
// registration, signed token refresh, sign-out, providers, identities and account deletion.
// Paths are under "/api"; the state is kept in memory and inspected by the tests.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "testing/service_double/http_server.hpp"

namespace tovelo_testing {

class AccountApi {
 public:
  // The signed texts' tags, as the service knows them.
  static constexpr const char* REFRESH_TAG = "tovelo-refresh-v1";
  static constexpr const char* SIGN_IN_TAG = "tovelo-sign-in-v1";
  // How far a refresh's issued_at may lie from the service's clock.
  static constexpr std::int64_t ISSUED_AT_WINDOW_MS = 5 * 60 * 1000;

  struct Device {
    std::string public_key;  // base64
    nlohmann::json block;    // as sent at sign-in
  };
  struct TokenInfo {
    std::string email;
    std::string device_id;
    std::int64_t expires_at_ms = 0;
  };

  // What the provider's page tells the service about the user who signed in there.
  struct Grant {
    // The provider's account e-mail; none makes the redeem ask for one (409 email_needed).
    std::optional<std::string> email;
    // The address proposed with email_needed.
    std::optional<std::string> proposed_email;
  };
  // One browser sign-in the app started.
  struct OAuthStart {
    std::string provider;
    std::string code_challenge;
    std::string state;
    std::int64_t port = 0;
    std::string device_id;
    // The account of the bearer token, for adding an identity.
    std::optional<std::string> link_email;
  };

  // The reply of a request to one of its paths, or none for a path it does not serve.
  std::optional<HttpReply> handle(const HttpRequest& request);

  // Test set-up and inspection.
  void set_token_lifetime_ms(std::int64_t ms);
  // Registers a device and gives it a session; returns the token.
  std::string add_session(const std::string& email, const std::string& device_id, const std::string& public_key,
                          std::int64_t expires_at_ms);
  // The code mailed to an address (every address gets "123456" unless set otherwise).
  void set_code(const std::string& email, const std::string& code);
  std::vector<std::string> mailed_to() const;
  std::optional<Device> device(const std::string& device_id) const;
  std::optional<TokenInfo> token(const std::string& token) const;
  // A token it issued that has not expired (what the WebSocket's hello accepts).
  bool token_valid(const std::string& token) const;
  bool account_exists(const std::string& email) const;
  std::size_t refreshes_accepted() const;
  // The provider's consent for the attempt with this state: the code the browser brings back.
  // Empty when no attempt has the state.
  std::string grant(const std::string& state, Grant grant);
  // The host of each provider's sign-in page.
  static std::string sign_in_host(const std::string& provider);

  // Milliseconds since the Unix epoch; the wall clock unless a test sets a fixed time.
  std::int64_t now_ms() const;
  void set_now_ms(std::optional<std::int64_t> ms);

  static std::string iso8601(std::int64_t ms);
  static std::optional<std::int64_t> parse_iso8601(const std::string& text);

 private:
  HttpReply request_code(const HttpRequest& r);
  HttpReply verify_code(const HttpRequest& r);
  HttpReply refresh(const HttpRequest& r);
  HttpReply logout(const HttpRequest& r);
  HttpReply delete_me(const HttpRequest& r);
  HttpReply identities(const HttpRequest& r);
  HttpReply remove_identity(const HttpRequest& r, const std::string& id);
  HttpReply oauth_start(const HttpRequest& r);
  HttpReply oauth_redeem(const HttpRequest& r);
  HttpReply link_identity(const HttpRequest& r);
  // The code's attempt when the verifier matches its challenge; otherwise the reply to give.
  struct Granted {
    OAuthStart start;
    Grant grant;
  };
  std::variant<Granted, HttpReply> check_code(const nlohmann::json& body);
  // The session of the request's bearer token, or none (the caller answers 401).
  std::optional<TokenInfo> bearer(const HttpRequest& r) const;
  // Registers the device (refusing a known one with another key) and gives it a session.
  HttpReply open_session(const std::string& email, const std::string& device_id, const std::string& public_key,
                         const nlohmann::json& block, std::int64_t now);
  std::string issue(const std::string& email, const std::string& device_id, std::int64_t expires_at_ms);

  mutable std::mutex mu_;
  std::int64_t lifetime_ms_ = 30LL * 24 * 3600 * 1000;
  std::optional<std::int64_t> fixed_now_;
  std::map<std::string, std::string> codes_;
  std::vector<std::string> mailed_;
  std::map<std::string, Device> devices_;
  std::map<std::string, TokenInfo> tokens_;
  std::map<std::string, std::set<std::string>> nonces_;  // per device
  std::map<std::string, std::vector<nlohmann::json>> accounts_;  // email -> identities
  std::vector<OAuthStart> starts_;
  std::map<std::string, Granted> codes_granted_;
  std::uint64_t next_code_ = 1;
  std::uint64_t next_identity_ = 1;
  std::uint64_t next_token_ = 1;
  std::size_t refreshes_ = 0;
};

}  // namespace tovelo_testing
