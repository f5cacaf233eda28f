#pragma once
// The service client as sign-in, sign-out and account deletion see it.

#include <memory>
#include <utility>

#include "app/core/auth/link_hooks.hpp"
#include "app/core/connection/client.hpp"

namespace core::connection {

class ClientAccountLink final : public auth::AccountLink {
 public:
  explicit ClientAccountLink(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  void connect() override { client_->connect(); }
  void end_problem() override { client_->end_problem(protocol::EndReason::user_closed); }
  void disconnect() override { client_->disconnect(); }
  void forget_conversation() override { client_->forget_conversation(); }
  // Nothing queued under the account that just left may go out under the next one.
  void signed_out() override { client_->clear_outgoing(); }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace core::connection
