/*
 * Lets a test choose what the daemon service answers and read back which operations were called.
 * FakeDaemon installs a factory whose services all share one FakeDaemonScript, so settings and
 * call list outlast each single service object. A test that touches the script while another
 * thread may use a service must hold its mutex.
 */
#pragma once
// A scripted stand-in for the system's service manager of the admin helper daemon.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/helper_install/helper_install.hpp"

namespace tovelo_testing {

struct FakeDaemonScript {
  bool available = true;
  std::int64_t status = 1;
  std::optional<std::string> register_error;
  std::optional<std::string> unregister_error;
  // The operations called, in order: "status", "register", "unregister", "approval_page".
  std::vector<std::string> calls;
  std::mutex mutex;
};

class FakeDaemonService final : public core::helper_install::DaemonService {
 public:
  explicit FakeDaemonService(std::shared_ptr<FakeDaemonScript> script) : s_(std::move(script)) {}
  // Leaves no entry in calls, unlike the other operations.
  bool available() override {
    std::lock_guard l(s_->mutex);
    return s_->available;
  }
  std::int64_t status() override {
    std::lock_guard l(s_->mutex);
    s_->calls.push_back("status");
    return s_->status;
  }
  std::expected<void, std::string> register_() override {
    std::lock_guard l(s_->mutex);
    // Noted before the error check, so refused attempts are listed too. Success leaves status as
    // it was; the test sets the next one.
    s_->calls.push_back("register");
    if (s_->register_error) return std::unexpected(*s_->register_error);
    return {};
  }
  std::expected<void, std::string> unregister() override {
    std::lock_guard l(s_->mutex);
    s_->calls.push_back("unregister");
    if (s_->unregister_error) return std::unexpected(*s_->unregister_error);
    return {};
  }
  void open_approval_page() override {
    std::lock_guard l(s_->mutex);
    s_->calls.push_back("approval_page");
  }

 private:
  std::shared_ptr<FakeDaemonScript> s_;
};

// Installs a fake service manager for the life of the object.
class FakeDaemon {
 public:
  FakeDaemon() : script(std::make_shared<FakeDaemonScript>()) {
    core::helper_install::set_service_factory(
        [s = script] { return std::make_unique<FakeDaemonService>(s); });
  }
  // Sets an empty factory instead of restoring an earlier one, so these objects must not be
  // nested.
  ~FakeDaemon() { core::helper_install::set_service_factory({}); }
  std::shared_ptr<FakeDaemonScript> script;
};

}  // namespace tovelo_testing
