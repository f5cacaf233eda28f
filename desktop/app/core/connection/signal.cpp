#include "app/core/connection/signal.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core::connection {

namespace asio = boost::asio;

struct Notifier::State {
  explicit State(asio::any_io_executor ex) : strand(ex), timer(ex) {}
  asio::any_io_executor strand;
  asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

Notifier::Notifier(asio::any_io_executor strand) : state_(std::make_shared<State>(strand)) {}

void Notifier::notify() {
  state_->pending.store(true);
  // The timer is only touched on its strand; the shared state outlives this hand-over.
  asio::post(state_->strand, [s = state_] { s->timer.cancel(); });
}

asio::awaitable<bool> Notifier::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (state_->pending.exchange(false)) co_return true;
  state_->timer.expires_at(deadline);
  boost::system::error_code ec;
  co_await state_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  const bool woken = state_->pending.exchange(false);
  co_return woken || ec == asio::error::operation_aborted;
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
