#pragma once
// Browser sign-in: PKCE, the pending attempt's start, the waiting task on the loopback listener,
// redeeming the code (or linking it as a further identity) and the continuation after the
// service asked for an e-mail address.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/link_hooks.hpp"
#include "app/core/auth/listener.hpp"
#include "app/core/auth/outcome.hpp"
#include "app/core/links/links.hpp"

namespace core::auth {

// Where the sign-in's tasks run: `io` carries the listener, its connections and timers; work
// that blocks (account requests, the keychain) goes to `blocking`.
struct Executors {
  boost::asio::any_io_executor io;
  boost::asio::any_io_executor blocking;
};

// How one attempt reports to the web UI. Called on worker threads.
class SignInSink {
 public:
  virtual ~SignInSink() = default;
  // The browser came back to the listener, with a code or an error.
  virtual void browser_returned() = 0;
  // The attempt ended; called at most once, never after a cancellation.
  virtual void finished(const SignInOutcome& outcome) = 0;
};

inline constexpr std::string_view SIGN_IN_HOST_APPLE = "appleid.apple.com";
inline constexpr std::string_view SIGN_IN_HOST_GOOGLE = "accounts.google.com";
inline constexpr std::string_view SIGN_IN_HOST_MICROSOFT = "login.microsoftonline.com";

bool is_provider(std::string_view word);

// n random bytes, base64url without padding; the device-key error when the source fails.
std::expected<std::string, AuthError> random_base64url(std::size_t n, tovelo_common::random::RandomSource& source);
// base64url(SHA-256(verifier)) without padding: the S256 challenge.
std::string code_challenge(std::string_view verifier);

// The "no_sign_in" service error (status 409).
AuthError no_sign_in();

// The address in its normalised form when it is an https page of one of the three sign-in
// hosts, without a port of its own, a user name or a password; otherwise none.
std::optional<std::string> sign_in_page(std::string_view address);
// Checks the address and opens it with `opener`; a failure text otherwise.
std::expected<void, std::string> open_sign_in_page(std::string_view address,
                                                   const links::Opener& opener = links::open);

// Starts an attempt: claims it, binds the listener, asks the service for the page and, when the
// attempt is still pending, hands it to its waiting task on `executors`. Gives the page to open,
// none when a newer start or a cancel replaced the attempt meanwhile, or the error. Blocks while
// the service answers; call it from a worker.
std::expected<std::optional<std::string>, AuthError> start_browser_sign_in(const std::shared_ptr<Auth>& auth,
                                                                          const DeviceDetails& details,
                                                                          std::string provider, bool link,
                                                                          std::shared_ptr<SignInSink> sink,
                                                                          const Executors& executors);

// The waiting task of one attempt (started by `start_browser_sign_in`).
boost::asio::awaitable<void> wait_for_browser(CallbackListener listener, std::string provider,
                                              std::shared_ptr<Auth> auth,
                                              std::shared_ptr<const std::string> expected_state,
                                              CancelSignal::Receiver cancel, std::shared_ptr<SignInSink> sink,
                                              std::uint64_t id, boost::asio::any_io_executor blocking);

// Redeems (or links) a code of attempt `id`. An outcome to report; none when the attempt was
// replaced or cancelled meanwhile; or a failure after which the code is kept for another try.
std::expected<std::optional<SignInOutcome>, AuthError> finish_browser_sign_in(
    Auth& auth, std::uint64_t id, const std::string& code, const std::optional<std::string>& email,
    const std::optional<std::string>& email_code);

// Absent stays absent; otherwise trimmed and lower-cased.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);

// ---- command bodies ----

// `auth_oauth_start` (link false) and `identity_add` (link true): start and open the page.
// Success is the reply null; the failure is the user text.
std::expected<void, std::string> oauth_start_command(const std::shared_ptr<Auth>& auth, const DeviceDetails& details,
                                                     std::string provider, bool link,
                                                     std::shared_ptr<SignInSink> sink, const Executors& executors,
                                                     const links::Opener& opener = links::open);
// `auth_oauth_continue`: redeems the kept code again with the address and the mailed code.
std::expected<SignInOutcome, std::string> oauth_continue_command(Auth& auth, const std::optional<std::string>& email,
                                                                 const std::optional<std::string>& email_code,
                                                                 SignedInHook& hook);
// `auth_oauth_reopen`: opens the pending attempt's page again.
std::expected<void, std::string> oauth_reopen_command(Auth& auth, const links::Opener& opener = links::open);

}  // namespace core::auth
