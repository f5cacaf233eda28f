#pragma once
// The one error type of sign-in and accounts, with the user texts it shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace core::auth {

struct AuthError {
  // The keychain's own message.
  struct Keychain {
    std::string message;
    friend bool operator==(const Keychain&, const Keychain&) = default;
  };
  // "timed out", "no connection" or "request failed".
  struct Network {
    std::string reason;
    friend bool operator==(const Network&, const Network&) = default;
  };
  struct Service {
    std::string code;
    std::string message;
    std::uint16_t status = 0;
    friend bool operator==(const Service&, const Service&) = default;
  };
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  struct Crypto {
    std::string message;
    friend bool operator==(const Crypto&, const Crypto&) = default;
  };
  // The message is kept for the log; the user sees a fixed text.
  struct Listener {
    std::string message;
    friend bool operator==(const Listener&, const Listener&) = default;
  };

  std::variant<Keychain, Network, Service, SignedOut, Crypto, Listener> kind;

  static AuthError keychain(std::string message) { return {Keychain{std::move(message)}}; }
  static AuthError network(std::string reason) { return {Network{std::move(reason)}}; }
  static AuthError service(std::string code, std::string message, std::uint16_t status) {
    return {Service{std::move(code), std::move(message), status}};
  }
  static AuthError signed_out() { return {SignedOut{}}; }
  static AuthError crypto(std::string message) { return {Crypto{std::move(message)}}; }
  static AuthError listener(std::string message) { return {Listener{std::move(message)}}; }

  template <class V>
  bool is() const { return std::holds_alternative<V>(kind); }
  template <class V>
  const V& as() const { return std::get<V>(kind); }

  // The text shown to the user, in the language current now.
  std::string user_text() const;
  // The failure code a failed sign-in outcome carries ("keychain", "network", the service's
  // code or "server", "signed_out", "crypto", "listener").
  std::string failure_code() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// Network reasons, kept in English and translated when shown.
inline constexpr std::string_view TIMED_OUT = "timed out";
inline constexpr std::string_view NO_CONNECTION = "no connection";
inline constexpr std::string_view REQUEST_FAILED = "request failed";

}  // namespace core::auth
