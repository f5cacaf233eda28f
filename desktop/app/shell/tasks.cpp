/*
 * Runs tasks on one thread pool and their long work on another, so tasks waiting in run_blocking
 * cannot use up the threads that work needs.
 */
#include "app/shell/tasks.hpp"

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace shell {

namespace {

class PoolRunner final : public TaskRunner {
 public:
  PoolRunner(unsigned tasks, unsigned blocking) : tasks_(tasks), blocking_(blocking) {}
  ~PoolRunner() override {
    // tasks_ ends first, since a running task may still post to blocking_ and wait.
    tasks_.join();
    blocking_.join();
  }
  void spawn(std::function<void()> task) override { boost::asio::post(tasks_, std::move(task)); }
  void run_blocking(std::function<void()> work) override {
    std::packaged_task<void()> job(std::move(work));
    auto done = job.get_future();
    boost::asio::post(blocking_, std::move(job));
    // get also rethrows here what the work threw.
    done.get();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace

std::unique_ptr<TaskRunner> make_thread_pool_runner(unsigned task_threads, unsigned blocking_threads) {
  return std::make_unique<PoolRunner>(task_threads, blocking_threads);
}

}  // namespace shell
