#pragma once
// The screen-control runner: control steps run strictly one at a time, in submission order, on
// one worker thread of its own (started by the first submit); each ends in exactly one Done.

#include <memory>

#include "app/core/control/runner.hpp"
#include "control/session/platform.hpp"

namespace core::control {

class ControlRunner final : public Runner {
 public:
  ControlRunner(CancelMark cancel, DoneCallback done, NamesSource names, std::shared_ptr<tovelo_control::session::Host> host,
                std::shared_ptr<tovelo_control::session::System> system);
  // Lets the worker finish what is queued, then it ends the session and stops.
  ~ControlRunner() override;

  void submit(Step step) override;
  void stop(std::uint64_t run) override;

  struct Channel;

 private:
  CancelMark cancel_;
  DoneCallback done_;
  NamesSource names_;
  std::shared_ptr<tovelo_control::session::Host> host_;
  std::shared_ptr<tovelo_control::session::System> system_;
  std::mutex mutex_;
  std::shared_ptr<Channel> channel_;
};

// A factory for the service link that makes ControlRunners on this host and system.
RunnerFactory runner_factory(std::shared_ptr<tovelo_control::session::Host> host,
                             std::shared_ptr<tovelo_control::session::System> system);

}  // namespace core::control
