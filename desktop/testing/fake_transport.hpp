#pragma once
// A scripted stand-in for the account transport. Header-only: only the desktop app's tests use it.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "app/core/auth/transport.hpp"

namespace tovelo_testing {

// Answers requests from a queue (404 when it is empty), recording each; can hold answers back.
class FakeTransport final : public core::auth::Transport {
 public:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<core::auth::Request> sent;
    std::deque<std::expected<core::auth::Answer, core::auth::AuthError>> answers;
    bool held = false;
  };
  explicit FakeTransport(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::expected<core::auth::Answer, core::auth::AuthError> send(const core::auth::Request& r) override {
    std::unique_lock lock(s_->mu);
    s_->sent.push_back(r);
    s_->cv.notify_all();
    s_->cv.wait(lock, [&] { return !s_->held; });
    if (s_->answers.empty()) return core::auth::Answer{404, nullptr};
    auto a = s_->answers.front();
    s_->answers.pop_front();
    return a;
  }

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace tovelo_testing
