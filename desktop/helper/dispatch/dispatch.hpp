#pragma once
// The helper's two request handlers.

#include <memory>
#include <string>

#include "common/helper_protocol/helper_protocol.hpp"
#include "helper/dispatch/call_runtime.hpp"

namespace tovelo_helper::dispatch {

namespace protocol = tovelo_common::helper_protocol;

// Shared by every connection for the life of the process.
struct DispatchState {
  std::string key_set;  // the built-in catalog key set
  std::shared_ptr<CallRuntime> runtime;
};

// Loads and verifies the named catalog, checks the call and runs the admin script or its undo.
protocol::HelperResponse dispatch_request(const DispatchState& state, const protocol::HelperRequest& request);
// The one answer while the helper stops for a newer one.
protocol::HelperResponse refuse_helper_updated(const protocol::HelperRequest& request);
protocol::HelperResponse refusal_from_error(const CheckFailure& failure);

}  // namespace tovelo_helper::dispatch
