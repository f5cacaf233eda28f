/*
 * Turns an AuthError into a text for the user or a code for the program, by visiting whichever
 * alternative it holds. The user text goes through the texts table, except a service's own
 * message, which is shown unchanged.
 */
#include "app/core/auth/error.hpp"

#include "app/core/auth/texts.hpp"

namespace core::auth {

namespace {

// Reasons are compared with the English constants of the header; one that matches none of them is
// shown as it is.
std::string reason_text(const std::string& reason) {
  if (reason == TIMED_OUT) return texts::word(texts::TIMED_OUT);
  if (reason == NO_CONNECTION) return texts::word(texts::NO_CONNECTION);
  if (reason == REQUEST_FAILED) return texts::word(texts::REQUEST_FAILED);
  return reason;
}

// Joins several lambdas into one callable for std::visit. An alternative of the variant that no
// lambda accepts stops the build, so a new error kind must be handled in both methods below.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

std::string AuthError::user_text() const {
  return std::visit(
      Overload{
          [](const Keychain& e) { return texts::fill(texts::word(texts::KEYCHAIN_ERROR), {e.message}); },
          [](const Network& e) { return texts::fill(texts::word(texts::CANT_REACH), {reason_text(e.reason)}); },
          [](const Service& e) { return e.message; },
          [](const SignedOut&) { return texts::word(texts::SIGN_IN_AGAIN); },
          [](const Crypto& e) { return texts::fill(texts::word(texts::DEVICE_KEY), {e.message}); },
          [](const Listener&) { return texts::word(texts::LISTENER); },
      },
      kind);
}

std::string AuthError::failure_code() const {
  // std::visit needs the same return type from every lambda, hence the explicit std::string on
  // those returning literals. A service error without a code becomes "server".
  return std::visit(Overload{
                        [](const Keychain&) -> std::string { return "keychain"; },
                        [](const Network&) -> std::string { return "network"; },
                        [](const Service& e) -> std::string { return e.code.empty() ? "server" : e.code; },
                        [](const SignedOut&) -> std::string { return "signed_out"; },
                        [](const Crypto&) -> std::string { return "crypto"; },
                        [](const Listener&) -> std::string { return "listener"; },
                    },
                    kind);
}

}  // namespace core::auth
