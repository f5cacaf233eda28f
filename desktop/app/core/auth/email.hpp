#pragma once
// Sign-in by a code mailed to the user.

#include <expected>
#include <string>
#include <string_view>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/device.hpp"
#include "app/core/auth/link_hooks.hpp"
#include "app/core/auth/outcome.hpp"

namespace core::auth {

// The text without Unicode white space at both ends (invalid UTF-8 replaced first).
std::string trim_text(std::string_view s);

// Asks the service to mail a code to the (trimmed) address. Blocks while the service answers.
std::expected<void, AuthError> request_code(Auth& auth, std::string_view email);
// Hands the address and the code back with this device's block; a session on success.
std::expected<VerifyOutcome, AuthError> verify_code(Auth& auth, const DeviceDetails& details, std::string_view email,
                                                    std::string_view code);

// `auth_verify_code`: the outcome's JSON; once signed in, the link is asked to connect first.
std::expected<tovelo_common::json::Value, std::string> verify_code_command(Auth& auth, const DeviceDetails& details,
                                                                          std::string_view email,
                                                                          std::string_view code, SignedInHook& hook);

}  // namespace core::auth
