/*
 * Runs work on detached threads and counts them in a shared state. One mutex guards the stop flag
 * and the count. One condition variable serves both directions: a stop wakes the sleeping threads,
 * and each ending thread wakes the stop that waits for the count to reach zero.
 */
#include "app/shell/background.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "app/shell/shell.hpp"

namespace shell::background {

bool Threads::start(std::string name, std::function<void(const Wait&)> work) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return false;
    // Counted before the thread exists, so a stop that comes in between still waits for it; the
    // catch below takes the count back.
    ++state_->running;
  }
  try {
    std::thread([s = state_, name = std::move(name), work = std::move(work)] {
      // Linux refuses a name longer than 15 bytes plus the terminator, hence the cut.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      const Wait wait = [&s](std::chrono::milliseconds d) {
        std::unique_lock lock(s->mu);
        s->cv.wait_for(lock, d, [&s] { return s->stopping; });
        return !s->stopping;
      };
      work(wait);
      std::lock_guard lock(s->mu);
      --s->running;
      s->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(state_->mu);
    --state_->running;
    return false;
  }
  return true;
}

bool Threads::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
  return state_->cv.wait_for(lock, grace, [this] { return state_->running == 0; });
}

std::shared_ptr<Threads> threads_of(Shell& app) {
  if (auto t = app.state().get<Threads>()) return t;
  app.state().put(std::make_shared<Threads>());  // of two first callers, one's set is kept and both use it
  return app.state().get<Threads>();
}

}  // namespace shell::background
