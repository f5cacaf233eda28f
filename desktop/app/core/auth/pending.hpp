#pragma once
// One browser sign-in in progress, and the signal that tells its waiting task to stop.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/auth/device.hpp"

namespace core::auth {

// A boolean that the pending attempt sets and its waiting task watches. The waiting task sees a
// change as true, or as closed once the sending side is gone.
class CancelSignal {
 public:
  struct State {
    std::mutex mu;
    bool value = false;
    bool closed = false;
    // Called (outside the lock) after each change; set by the watcher.
    std::function<void()> on_change;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        s_ = std::move(other.s_);
      }
      return *this;
    }
    ~Sender() { close(); }
    void set() { change([](State& s) { s.value = true; }); }

   private:
    void close() {
      if (s_) change([](State& s) { s.closed = true; });
      s_.reset();
    }
    template <class F>
    void change(F f) {
      std::function<void()> wake;
      {
        std::lock_guard lock(s_->mu);
        f(*s_);
        wake = s_->on_change;
      }
      if (wake) wake();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // True once the signal was set or its sender is gone.
    bool stopped() const {
      std::lock_guard lock(s_->mu);
      return s_->value || s_->closed;
    }
    void watch(std::function<void()> on_change) const {
      std::lock_guard lock(s_->mu);
      s_->on_change = std::move(on_change);
    }

   private:
    std::shared_ptr<State> s_;
  };

  // A fresh signal with the value false.
  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

struct PendingSignIn {
  DeviceDetails details;
  std::string provider;
  std::string code_verifier;
  std::optional<std::string> page_url;
  std::optional<std::string> kept_code;
  CancelSignal::Sender cancel;
  std::uint64_t id = 0;
  bool link = false;
};

// What `Auth::pending` copies out of the attempt.
struct PendingView {
  DeviceDetails details;
  std::string provider;
  std::string code_verifier;
  bool link = false;
};

}  // namespace core::auth
