#pragma once
// The asynchronous runtime of the commands that do not run on the main thread: tasks, and a
// blocking pool for their long work.

#include <functional>
#include <memory>

namespace shell {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `work` on the blocking pool and waits for it (call from a task).
  virtual void run_blocking(std::function<void()> work) = 0;
};

// Worker threads for tasks and a separate pool for blocking work.
std::unique_ptr<TaskRunner> make_thread_pool_runner(unsigned task_threads = 4, unsigned blocking_threads = 8);

}  // namespace shell
