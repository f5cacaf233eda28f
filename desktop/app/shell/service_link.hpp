#pragma once
// The service client of the service link behind the commands' face of it, with the runtime its
// tasks, HTTP requests and blocking runs use.

#include <memory>

#include "app/core/connection/client.hpp"
#include "app/shell/service_client.hpp"

namespace shell {

// Creates the service client on thread pools of its own (stopped when the client goes).
std::shared_ptr<ServiceClient> make_service_client(std::shared_ptr<core::Core> core,
                                                   std::shared_ptr<core::connection::EventSink> sink,
                                                   core::connection::ClientConfig config);

}  // namespace shell
