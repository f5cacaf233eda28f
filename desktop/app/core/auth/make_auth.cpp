/*
 * Joins the keychain store and the HTTPS transport into one shared Auth, using BUILT_IN_BASE when
 * server_url is absent.
 */
#include "app/core/auth/make_auth.hpp"

#include "app/core/auth/http_transport.hpp"

namespace core::auth {

std::shared_ptr<Auth> make_auth(std::optional<std::string_view> server_url) {
  return std::make_shared<Auth>(std::make_unique<KeychainStore>(),
                                std::make_unique<HttpTransport>(server_url ? *server_url : BUILT_IN_BASE));
}

}  // namespace core::auth
