#pragma once
// Failed tries sorted into the kinds the screens show, and the text of a crash of the loop.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

#include "app/core/auth/error.hpp"
#include "app/core/session/connection_state.hpp"

namespace core::connection {

// A failed connect: the library's error, and the HTTP status when the service answered the upgrade
// with a plain HTTP response.
struct ConnectError {
  boost::system::error_code code;
  std::optional<unsigned> http_status;
  // A failure that is no library error (a bad address, a TLS set-up that failed), with its text.
  std::optional<std::string> text;
};

std::pair<session::TroubleKind, std::string> classify(const ConnectError& error);
std::pair<session::TroubleKind, std::string> token_trouble(const auth::AuthError& error);
// The failure's text when it carries one, otherwise "an unknown panic".
std::string panic_message(const std::exception_ptr& failure);

// A duration in whole seconds with the suffix "s" (10s).
std::string seconds_text(std::chrono::nanoseconds d);

}  // namespace core::connection
