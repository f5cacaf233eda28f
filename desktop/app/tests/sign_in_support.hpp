#pragma once
// What the browser sign-in tests share: a runtime of two pools, a sink that records what an
// attempt reported, and one attempt waiting on a real loopback listener.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/browser.hpp"
#include "app/core/auth/listener.hpp"
#include "app/core/auth/outcome.hpp"

namespace sign_in_test {

// The pools finish what is left of their work before the test ends.
struct Runtime {
  boost::asio::thread_pool io{2};
  boost::asio::thread_pool blocking{2};
  core::auth::Executors executors() { return {io.get_executor(), blocking.get_executor()}; }
  ~Runtime() {
    io.join();
    blocking.join();
  }
};

class RecordingSink final : public core::auth::SignInSink {
 public:
  void browser_returned() override {
    std::lock_guard lock(mu_);
    events_.push_back("returned");
    cv_.notify_all();
  }
  void finished(const core::auth::SignInOutcome& outcome) override {
    std::lock_guard lock(mu_);
    events_.push_back("finished");
    outcomes_.push_back(outcome);
    cv_.notify_all();
  }
  // The first outcome, waiting (bounded) for it.
  std::optional<core::auth::SignInOutcome> outcome(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !outcomes_.empty(); });
    if (outcomes_.empty()) return std::nullopt;
    return outcomes_.front();
  }
  bool returned(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !events_.empty(); });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t outcome_count() {
    std::lock_guard lock(mu_);
    return outcomes_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<core::auth::SignInOutcome> outcomes_;
};

// An attempt claimed by hand and its waiting task on a real listener; cancelled at the end.
struct WaitingAttempt {
  static constexpr const char* STATE = "s7Qd1V0q9bJk3mW2xYz8aB4cD5eF6gH7iJ0kL1mN2oP";

  WaitingAttempt(Runtime& rt, std::shared_ptr<core::auth::Auth> a, std::chrono::milliseconds read_timeout)
      : auth(std::move(a)) {
    auto [tx, rx] = core::auth::CancelSignal::make();
    id = auth->next_attempt_number();
    auth->claim_attempt(core::auth::PendingSignIn{{}, "google", "verifier", std::nullopt, std::nullopt, std::move(tx),
                                                  id, false});
    auto strand = boost::asio::make_strand(rt.io);
    auto listener = core::auth::CallbackListener::bind(strand);
    EXPECT_TRUE(listener);
    listener->read_timeout = read_timeout;
    port = listener->port();
    boost::asio::co_spawn(strand,
                          core::auth::wait_for_browser(std::move(*listener), "google", auth,
                                                       std::make_shared<const std::string>(STATE), std::move(rx), sink,
                                                       id, rt.blocking.get_executor()),
                          boost::asio::detached);
  }
  ~WaitingAttempt() { auth->oauth_cancel(); }

  std::shared_ptr<core::auth::Auth> auth;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::uint64_t id = 0;
  std::uint16_t port = 0;
};

}  // namespace sign_in_test
