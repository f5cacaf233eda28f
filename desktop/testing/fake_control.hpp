#pragma once
// A fake screen-control runner: it keeps every submitted step and answers only when a test says
// so, through the same done callback the real runner calls. Also a random source of ids that
// can be told to fail.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/core/control/runner.hpp"
#include "app/core/session/state.hpp"

namespace tovelo_testing {

class FakeRunner final : public core::control::Runner {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<core::control::Step> steps;
    core::control::CancelMark cancel;
    core::control::DoneCallback done;
    core::control::NamesSource names;
  };

  explicit FakeRunner(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  void submit(core::control::Step step) override {
    std::lock_guard lock(shared_->mutex);
    shared_->steps.push_back(std::move(step));
  }

  // A factory for the service link whose runners all report into `shared`.
  static core::control::RunnerFactory factory(std::shared_ptr<Shared> shared) {
    return [shared](core::control::CancelMark cancel, core::control::DoneCallback done,
                    core::control::NamesSource names) -> std::unique_ptr<core::control::Runner> {
      {
        std::lock_guard lock(shared->mutex);
        shared->cancel = std::move(cancel);
        shared->done = std::move(done);
        shared->names = std::move(names);
      }
      return std::make_unique<FakeRunner>(shared);
    };
  }

  // Answers a submitted step as the real runner would (a cancelled run answers a failure without text).
  static void finish(Shared& shared, const core::control::Step& step, core::control::StepResult result,
                     std::uint64_t duration_ms = 5) {
    core::control::DoneCallback done;
    {
      std::lock_guard lock(shared.mutex);
      // A cancelled run still answers, without a text.
      if (shared.cancel && step.run <= shared.cancel->load())
        result = core::control::Failure{tovelo_common::generated::protocol::ControlReplyKind::unavailable, std::nullopt};
      done = shared.done;
    }
    if (done) done(core::control::Done{step.run, step.problem_id, step.request_id, duration_ms, std::move(result)});
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Ids counted up ("00000000-0000-4000-8000-000000000001", …), or failing on request.
class CountingIds final : public core::session::IdSource {
 public:
  int fail_after = -1;  // draws that still succeed before every draw fails; -1 never fails
  std::expected<std::string, std::string> uuid() override {
    if (fail_after == 0) return std::unexpected(std::string("getentropy: Function not implemented"));
    if (fail_after > 0) --fail_after;
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(++count_));
    return std::string(buf);
  }

 private:
  std::uint64_t count_ = 0;
};

}  // namespace tovelo_testing
