#include "app/core/connection/signal.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core::connection {

namespace asio = boost::asio;

struct Notifier::State {
  using Clock = std::chrono::steady_clock;
  explicit State(asio::any_io_executor ex) : strand(ex), timer(ex) {}
  asio::any_io_executor strand;
  std::atomic<bool> pending{false};
  // A wake is posted to the strand and has not run yet.
  std::atomic<bool> posted{false};

  // Touched only on the strand.
  asio::steady_timer timer;
  std::optional<asio::any_completion_handler<void()>> waiter;
  bool armed = false;
  Clock::time_point armed_for{};
  // Tells a wait of the timer that was replaced by an earlier one.
  std::uint64_t arming = 0;

  void resume() {
    if (!waiter) return;
    auto h = std::move(*waiter);
    waiter.reset();
    std::move(h)();
  }

  static void arm(const std::shared_ptr<State>& s, Clock::time_point deadline) {
    if (s->armed && s->armed_for <= deadline) return;
    s->armed = true;
    s->armed_for = deadline;
    const std::uint64_t mine = ++s->arming;
    s->timer.expires_at(deadline);
    s->timer.async_wait([s, mine](boost::system::error_code ec) {
      if (mine != s->arming) return;
      s->armed = false;
      if (!ec) s->resume();
    });
  }
};

Notifier::Notifier(asio::any_io_executor strand) : state_(std::make_shared<State>(strand)) {}

Notifier::~Notifier() {
  // The timer may still be set for a far deadline; it is only touched on its strand.
  asio::post(state_->strand, [s = state_] {
    ++s->arming;
    s->armed = false;
    s->timer.cancel();
  });
}

void Notifier::notify() {
  state_->pending.store(true);
  if (state_->posted.exchange(true)) return;
  // The shared state outlives this hand-over.
  asio::post(state_->strand, [s = state_] {
    s->posted.store(false);
    s->resume();
  });
}

asio::awaitable<bool> Notifier::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (state_->pending.exchange(false)) co_return true;
  if (deadline <= State::Clock::now()) co_return false;
  const std::shared_ptr<State> s = state_;
  State::arm(s, deadline);
  // Resumed on the strand by the next wake, or by the timer.
  // The initiation holds a plain pointer: this frame keeps the state alive, and g++ 12 may destroy
  // a temporary of a co_await expression twice, so it must own nothing.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [state = s.get()](asio::any_completion_handler<void()> handler) {
        // One waiter at a time; an earlier one (there is none in the link) just looks again.
        state->resume();
        state->waiter.emplace(std::move(handler));
      },
      asio::use_awaitable);
  co_return s->pending.exchange(false);
}

void Listeners::add(Notifier* n) {
  std::lock_guard lock(mu_);
  notifiers_.push_back(n);
}

void Listeners::remove(Notifier* n) {
  std::lock_guard lock(mu_);
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), n), notifiers_.end());
}

void Listeners::notify_all() {
  std::lock_guard lock(mu_);
  for (Notifier* n : notifiers_) n->notify();
}

void Outgoing::push(AppMessage message) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
  }
  listeners_.notify_all();
}

std::optional<Outgoing::AppMessage> Outgoing::front() const {
  std::lock_guard lock(mu_);
  if (messages_.empty()) return std::nullopt;
  return messages_.front();
}

void Outgoing::pop_front() {
  std::lock_guard lock(mu_);
  if (!messages_.empty()) messages_.pop_front();
}

void Outgoing::push_front(std::vector<AppMessage> messages) {
  if (messages.empty()) return;
  {
    std::lock_guard lock(mu_);
    messages_.insert(messages_.begin(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  }
  listeners_.notify_all();
}

void Outgoing::clear() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

std::size_t Outgoing::size() const {
  std::lock_guard lock(mu_);
  return messages_.size();
}

}  // namespace core::connection
