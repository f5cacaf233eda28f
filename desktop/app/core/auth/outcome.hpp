#pragma once
// What a sign-in ends with, as the web UI sees it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/core/auth/error.hpp"
#include "common/json/reader.hpp"

namespace core::auth {

// The result of checking an e-mailed code.
struct VerifyOutcome {
  struct SignedIn {
    std::string email;
    std::string device_id;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  struct CodeInvalid {
    friend bool operator==(const CodeInvalid&, const CodeInvalid&) = default;
  };
  std::variant<SignedIn, CodeInvalid> value;

  // {"ok":true,"email","device_id"} or {"ok":false,"error":"code_invalid"}
  tovelo_common::json::Value to_json() const;
  friend bool operator==(const VerifyOutcome&, const VerifyOutcome&) = default;
};

// The result of a browser sign-in.
struct SignInOutcome {
  struct SignedIn {
    std::string email;
    std::string device_id;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  struct EmailNeeded {
    std::string provider;
    std::optional<std::string> email;
    friend bool operator==(const EmailNeeded&, const EmailNeeded&) = default;
  };
  struct CodeInvalid {
    friend bool operator==(const CodeInvalid&, const CodeInvalid&) = default;
  };
  struct Linked {
    tovelo_common::json::Value identity;
    friend bool operator==(const Linked&, const Linked&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct TimedOut {
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
  };
  struct Failed {
    std::string code;
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<SignedIn, EmailNeeded, CodeInvalid, Linked, Cancelled, TimedOut, Failed> value;

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  template <class V>
  const V& as() const { return std::get<V>(value); }

  // {"outcome": tag, then the variant's fields in order}, compact.
  std::string serialize() const;
  // The short text for log lines: "signed in", "failed (code)", ...
  std::string label() const;
  friend bool operator==(const SignInOutcome&, const SignInOutcome&) = default;
};

// The outcome failed with the error's code and user text.
SignInOutcome failed(const AuthError& error);
// "Sign-in with {0} didn't work. ..." with the provider's name.
std::string failed_message(std::string_view provider);

}  // namespace core::auth
