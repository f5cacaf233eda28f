/*
 * Guards the shared core and service client with one mutex, so puts and gets from different
 * threads cannot overlap, and builds the error text for an unknown command.
 */
#include "app/shell/shell.hpp"

#include "common/json/writer.hpp"

namespace shell {

std::string commands_not_found(std::string_view name) {
  std::string out;
  tovelo_common::json::write_string(out, "Command " + std::string(name) + " not found");
  return out;
}

bool StateContainer::put_core(std::shared_ptr<core::Core> c) {
  std::lock_guard lock(mu_);
  if (core_) return false;
  core_ = std::move(c);
  return true;
}

bool StateContainer::put_client(std::shared_ptr<ServiceClient> c) {
  std::lock_guard lock(mu_);
  if (client_) return false;
  client_ = std::move(c);
  return true;
}

std::shared_ptr<core::Core> StateContainer::core() const {
  std::lock_guard lock(mu_);
  // The copy made under the lock keeps the object alive for the caller; it is null before
  // put_core.
  return core_;
}

std::shared_ptr<ServiceClient> StateContainer::client() const {
  std::lock_guard lock(mu_);
  return client_;
}

}  // namespace shell
