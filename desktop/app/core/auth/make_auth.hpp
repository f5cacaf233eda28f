#pragma once
// The one sign-in state of the app: the system keychain and the HTTPS transport to the service.

#include <memory>
#include <optional>
#include <string_view>

#include "app/core/auth/auth.hpp"

namespace core::auth {

// `server_url` is the stored setting of that name, or none; see `service_base` for which
// addresses are taken. Reads nothing from the keychain yet.
std::shared_ptr<Auth> make_auth(std::optional<std::string_view> server_url);

}  // namespace core::auth
