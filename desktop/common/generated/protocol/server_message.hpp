#pragma once
// Messages from the service to the app, read from the text of one WebSocket text frame.
//
// Reading is all or nothing: a duplicate key, a wrong type, a null where a value is required, an
// integer outside int64, a fraction where an integer is due or a word outside its list refuses the
// whole frame. The failure texts name the fault, the key and the position, and never quote the
// frame's values (frames carry private text); they only reach the log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/generated/protocol/problem_state.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"

namespace tovelo_common::generated::protocol {

struct ServerMessageHelloOkUser {
  std::string email;
  bool operator==(const ServerMessageHelloOkUser&) const = default;
};

struct Approval {
  bool required = false;
  bool operator==(const Approval&) const = default;
};

struct ServerMessage {
  struct HelloOk {
    std::int64_t protocol = 0;
    std::string server_version;
    ServerMessageHelloOkUser user;
    std::optional<std::string> min_app_version;
    std::optional<std::string> catalog_version;
    std::optional<std::string> resumed_problem_id;
    std::optional<std::vector<std::string>> features;
    bool operator==(const HelloOk&) const = default;
  };
  struct Error {
    ErrorCode code;
    std::string message;
    std::optional<std::string> problem_id;
    bool fatal = false;
    bool operator==(const Error&) const = default;
  };
  struct ProblemStarted {
    std::string problem_id;
    std::int64_t seq = 0;
    bool operator==(const ProblemStarted&) const = default;
  };
  struct AssistantText {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string message_id;
    std::string delta;
    bool done = false;
    bool operator==(const AssistantText&) const = default;
  };
  struct FunctionCall {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    std::string function;
    json::Value params = json::Value::object();
    std::optional<std::string> why;
    Approval approval;
    bool operator==(const FunctionCall&) const = default;
  };
  struct CallProceed {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    bool operator==(const CallProceed&) const = default;
  };
  struct CallBlocked {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    BlockReason reason;
    bool operator==(const CallBlocked&) const = default;
  };
  struct ProblemUpdate {
    std::string problem_id;
    std::int64_t seq = 0;
    ProblemState status;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    bool operator==(const ProblemUpdate&) const = default;
  };
  struct TurnStopped {
    std::string problem_id;
    std::int64_t seq = 0;
    std::int64_t seen_seq = 0;
    bool operator==(const TurnStopped&) const = default;
  };
  struct ControlRequest {
    std::string problem_id;
    std::string request_id;
    ControlOp op;
    std::optional<std::string> page;
    std::optional<std::string> name;
    std::optional<json::Value> input;
    std::optional<ControlOutcome> outcome;
    std::optional<std::string> message;
    bool operator==(const ControlRequest&) const = default;
  };

  using Variant = std::variant<HelloOk, Error, ProblemStarted, AssistantText, FunctionCall, CallProceed, CallBlocked,
                               ProblemUpdate, TurnStopped, ControlRequest>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ServerMessage>)
  ServerMessage(T&& message) : value(std::forward<T>(message)) {}

  bool operator==(const ServerMessage&) const = default;

  // The message's word ("hello_ok", "error", …).
  std::string_view type() const;

  // Reads one frame. Pure; the failure's message() is the text to log.
  static std::expected<ServerMessage, json::ReadError> deserialize(std::string_view text);
};

}  // namespace tovelo_common::generated::protocol
