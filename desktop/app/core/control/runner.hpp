#pragma once
// What the conversation session and the service link need of screen control: the steps of a
// control request, the result of each step, the runner that carries steps out one at a time on
// its own worker, and the reply message built from a result.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"

namespace core::control {

namespace protocol = tovelo_common::generated::protocol;

// ---- steps ----

struct Begin {
  std::optional<std::string> page;
  std::string text;  // the line shown while working
  bool operator==(const Begin&) const = default;
};
struct Screenshot {
  bool operator==(const Screenshot&) const = default;
};
struct Action {
  std::string name;
  std::optional<tovelo_common::json::Value> input;
  bool operator==(const Action&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};

// One step of a control request, for the runner.
struct Step {
  std::string problem_id;
  std::string request_id;
  std::uint64_t run = 0;  // the control session's run number
  std::variant<Begin, Screenshot, Action, End> op;
  bool operator==(const Step&) const = default;
};

// ---- results ----

struct Picture {
  std::string png_base64;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Picture&) const = default;
};
// A step that worked: a text or a picture.
struct Success {
  std::variant<std::string, Picture> value;
  bool operator==(const Success&) const = default;
};
// A step that did not work; no text means the step was cancelled.
struct Failure {
  protocol::ControlReplyKind kind;
  std::optional<std::string> text;
  bool operator==(const Failure&) const = default;
};
// The runner's report of the two permissions screen control needs.
struct PermissionReport {
  bool screen = false;
  bool accessibility = false;
  bool operator==(const PermissionReport&) const = default;
};

using StepResult = std::variant<Success, Failure, PermissionReport>;

// The result of one finished step, handed to the done callback on the runner's worker thread.
struct Done {
  std::uint64_t run = 0;
  std::string problem_id;
  std::string request_id;
  std::uint64_t duration_ms = 0;
  StepResult result;
  bool operator==(const Done&) const = default;
};

// What a reply to the service carries.
using ReplyResult = std::variant<Success, Failure>;

// The control_reply message: a text success cut to 500 characters; a picture whose base64 text is
// over 8,000,000 bytes becomes the failure "The screenshot is too big to send."; a failure's text
// cut to 500 characters; the duration when given.
protocol::AppMessage reply(std::string problem_id, std::string request_id, const ReplyResult& result,
                           std::optional<std::uint64_t> duration_ms);

// ---- the runner ----

// Steps whose run number is not greater than the mark are skipped; raising it cancels those runs.
using CancelMark = std::shared_ptr<std::atomic<std::uint64_t>>;
using DoneCallback = std::function<void(Done)>;
// The private names to hide in screenshots, asked for whenever the runner needs them; an error
// (the names could not be read) ends the begin, so no screenshot goes out without them.
using NamesSource = std::function<std::expected<std::vector<std::string>, std::string>()>;

// Runs control steps strictly one at a time on one worker thread, started by the first step.
class Runner {
 public:
  virtual ~Runner() = default;
  // Hands the step to the worker and returns at once.
  virtual void submit(Step step) = 0;
  // After the cancel mark was raised to `run`: disarms the takeover watch and hides the on-screen
  // presence at once, without waiting for the worker.
  virtual void stop(std::uint64_t /*run*/) {}
};

// How the service link makes its runner (the platform's, or a fake in tests).
using RunnerFactory = std::function<std::unique_ptr<Runner>(CancelMark, DoneCallback, NamesSource)>;

}  // namespace core::control
