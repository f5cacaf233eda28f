#pragma once
// Threads that run beside the app for as long as it does (the background watch, the UI package
// check). They hold the shell by reference, so the app asks them to stop and waits for them before
// the shell goes away at quit; each sleeps through its `Wait`, which a stop cuts short.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace shell {
class Shell;
}

namespace shell::background {

// Sleeps this long; false once a stop was asked for (at once when it already was).
using Wait = std::function<bool(std::chrono::milliseconds)>;

class Threads {
 public:
  // Starts `work` on a thread of its own named `name` (at most 15 bytes show); false when the
  // system made no thread, or a stop was asked for already.
  bool start(std::string name, std::function<void(const Wait&)> work);

  // Asks every thread to stop and waits up to `grace` for all of them to end; false when one is
  // still running then (it is busy past a wait, such as a download).
  bool stop(std::chrono::milliseconds grace);

 private:
  // Shared with the threads, so that one still busy after a stop that gave up never outlives it.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    int running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The shell's one set of background threads, made when first asked for.
std::shared_ptr<Threads> threads_of(Shell& app);

}  // namespace shell::background
