#pragma once
// Signals between the app's threads and the connection task: a notifier that wakes the task's one
// waiting coroutine, watched values (each subscriber keeps its own mark of what it has seen) and
// the unbounded queue of messages for the service.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/generated/protocol/app_message.hpp"

namespace core::connection {

// Wakes the coroutine waiting in `wait_until`. `notify` may be called from any thread; the waiting
// side runs on one strand. A wake may be spurious and a wait may end before its deadline: callers
// look at their sources and their clock again.
//
// A frame costs the session one wake, so a wake is one hand-over on the strand: notifications that
// come while one is on its way are folded into it, and the deadline timer is re-armed only when a
// wait asks for an earlier time than the one it is set to (the session's idle deadline moves later
// with every event; setting it each time would cost a system call per frame).
class Notifier {
 public:
  explicit Notifier(boost::asio::any_io_executor strand);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  void notify();
  // True when woken by `notify`.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The listeners that one source wakes; each listener is registered by one subscription.
class Listeners {
 public:
  void add(Notifier* n);
  void remove(Notifier* n);
  void notify_all();

 private:
  std::mutex mu_;
  std::vector<Notifier*> notifiers_;
};

// A value whose changes wake its subscribers.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  std::uint64_t version() const {
    std::lock_guard lock(mu_);
    return version_;
  }
  void set(T value) {
    {
      std::lock_guard lock(mu_);
      value_ = std::move(value);
      ++version_;
    }
    listeners_.notify_all();
  }
  void modify(const std::function<void(T&)>& change) {
    {
      std::lock_guard lock(mu_);
      change(value_);
      ++version_;
    }
    listeners_.notify_all();
  }

  class Subscription {
   public:
    Subscription(Watch& w, Notifier& n) : w_(&w), n_(&n), seen_(w.version()) { w.listeners_.add(n_); }
    ~Subscription() { w_->listeners_.remove(n_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    bool changed() const { return w_->version() != seen_; }
    void mark_seen() { seen_ = w_->version(); }
    T value() const { return w_->get(); }

   private:
    Watch* w_;
    Notifier* n_;
    std::uint64_t seen_;
  };

 private:
  mutable std::mutex mu_;
  T value_;
  std::uint64_t version_ = 0;
  Listeners listeners_;
};

// Messages for the service, in order. The connection loop sends the head and takes it off only
// once it went out, so a failed send keeps it first in line.
class Outgoing {
 public:
  using AppMessage = tovelo_common::generated::protocol::AppMessage;
  void push(AppMessage message);
  std::optional<AppMessage> front() const;
  // Takes the head off (after it was sent, or when it is dropped on purpose).
  void pop_front();
  // Puts messages back first in line, in their order (sent, but never confirmed by the service).
  void push_front(std::vector<AppMessage> messages);
  void clear();
  std::size_t size() const;

  class Subscription {
   public:
    Subscription(Outgoing& q, Notifier& n) : q_(&q), n_(&n) { q.listeners_.add(n_); }
    ~Subscription() { q_->listeners_.remove(n_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    Outgoing* q_;
    Notifier* n_;
  };

 private:
  mutable std::mutex mu_;
  std::deque<AppMessage> messages_;
  Listeners listeners_;
};

}  // namespace core::connection
