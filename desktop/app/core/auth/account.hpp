#pragma once
// The account screens' operations: sign-out, account deletion, the offered providers, and the
// sign-in identities linked to the account.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/link_hooks.hpp"
#include "app/core/db/db.hpp"

namespace core {
class Core;
}

namespace core::auth {

// Ends the problem, stops the link, cancels a browser sign-in, ends the session at the service
// (whatever it answers) and removes it from the item; the device identity stays.
std::expected<void, AuthError> sign_out(Auth& auth, AccountLink& link);

// Deletes the account at the service, then runs every local step (session, open conversation,
// local tables, queued messages) even when one fails, and reports the first failure's text. Once
// the service has confirmed, a retry of the same session skips the service and finishes locally.
std::expected<void, std::string> delete_account(Auth& auth, AccountLink& link,
                                                const std::function<db::Result<void>()>& clear_local_data);
std::expected<void, std::string> delete_account(Core& core, AccountLink& link);

// The provider words the service offers, of the three known ones, in its order.
std::expected<std::vector<std::string>, AuthError> providers(Auth& auth);
// The service's list of identities, as it came.
std::expected<tovelo_common::json::Value, AuthError> identities(Auth& auth);
std::expected<void, AuthError> remove_identity(Auth& auth, std::string_view id);

// A UUID in one of its four text forms (32 digits, hyphenated, in braces, urn:uuid:), white space
// around it allowed, digits of either case → lower-case hyphenated; none otherwise.
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace core::auth
