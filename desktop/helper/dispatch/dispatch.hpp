#pragma once
// The helper's two request handlers.

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/helper_protocol/helper_protocol.hpp"
#include "helper/dispatch/call_runtime.hpp"
#include "helper/dispatch/catalog_cache.hpp"

namespace tovelo_helper::dispatch {

namespace protocol = tovelo_common::helper_protocol;

// Shared by every connection for the life of the process.
struct DispatchState {
  std::string key_set;  // the built-in catalog key set
  std::shared_ptr<CallRuntime> runtime;
  std::shared_ptr<CatalogCache> catalogs = std::make_shared<CatalogCache>();
};

// Loads and verifies the named catalog (its files read only when `request_user`, the peer's user,
// could read them and nobody else could change them), checks the call and runs the admin script
// or its undo.
protocol::HelperResponse dispatch_request(const DispatchState& state, const protocol::HelperRequest& request,
                                          uid_t request_user);
// The one answer while the helper stops for a newer one.
protocol::HelperResponse refuse_helper_updated(const protocol::HelperRequest& request, uid_t request_user);
protocol::HelperResponse refusal_from_error(const CheckFailure& failure);

}  // namespace tovelo_helper::dispatch
