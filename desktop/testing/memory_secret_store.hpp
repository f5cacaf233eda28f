#pragma once
// An in-memory stand-in for the keychain, with failures a test can switch on. Header-only: only
// the desktop app's tests use it.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/auth/secret_store.hpp"

namespace tovelo_testing {

class MemorySecretStore final : public core::auth::SecretStore {
 public:
  // What is kept between stores, so that a second store over the same state acts like the
  // same keychain seen by a restarted app.
  struct State {
    std::mutex mu;
    std::optional<std::string> text;
    std::optional<std::string> fail_read;   // message of the next failures of read
    std::optional<std::string> fail_write;  // message of the next failures of write
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
  };

  explicit MemorySecretStore(std::shared_ptr<State> state = std::make_shared<State>()) : state_(std::move(state)) {}

  std::expected<std::optional<std::string>, core::auth::AuthError> read() override {
    std::lock_guard lock(state_->mu);
    ++state_->reads;
    if (state_->fail_read) return std::unexpected(core::auth::AuthError::keychain(*state_->fail_read));
    return state_->text;
  }
  std::expected<void, core::auth::AuthError> write(std::string_view text) override {
    std::lock_guard lock(state_->mu);
    ++state_->writes;
    if (state_->fail_write) return std::unexpected(core::auth::AuthError::keychain(*state_->fail_write));
    state_->text = std::string(text);
    return {};
  }
  std::expected<void, core::auth::AuthError> clear() override {
    std::lock_guard lock(state_->mu);
    state_->text.reset();
    return {};
  }

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovelo_testing
