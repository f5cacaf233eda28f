#pragma once
// Messages from the app to the service: one record per WebSocket text frame, written as compact
// JSON with "type" first, fields in their declared order and absent optional fields left out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace tovelo_common::generated::protocol {

// The first `n` characters (Unicode scalar values) of a UTF-8 text; never cuts inside a character.
std::string cut_chars(std::string_view text, std::size_t n);

struct Attachment {
  AttachmentKind kind;
  std::optional<AttachmentMime> mime;
  std::optional<std::string> data_base64;
  std::optional<std::string> text;
  bool operator==(const Attachment&) const = default;
};

struct ErrorInfo {
  std::string code;
  std::string message;
  bool operator==(const ErrorInfo&) const = default;

  // Writes the member "error" with {code, message}.
  static void serialize(json::ObjectWriter& w, const ErrorInfo& error);
  // Writes {code, message} alone.
  void write(std::string& out) const;
};

struct AppMessageHelloResume {
  std::string problem_id;
  std::int64_t last_seq = 0;
  bool operator==(const AppMessageHelloResume&) const = default;
};

struct AppMessageStartProblemDevice {
  DevicePlatform platform = DevicePlatform::macos;
  std::string os_version;
  std::string model;
  std::optional<std::string> chip;
  std::optional<std::int64_t> memory_gb;
  std::string app_version;
  std::string catalog_version;
  // The last health scan as stored, a free-form object.
  std::optional<json::Value> last_scan;
  bool operator==(const AppMessageStartProblemDevice&) const = default;
};

struct AppMessageStartProblemEarlier {
  TurnRole role;
  std::string text;
  bool operator==(const AppMessageStartProblemEarlier&) const = default;
};

struct AppMessageControlReplyImage {
  std::string png;  // standard base64
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const AppMessageControlReplyImage&) const = default;
};

struct AppMessage {
  struct Hello {
    std::int64_t protocol = 1;
    std::string token;
    std::string device_id;
    std::string app_version;
    DevicePlatform platform = DevicePlatform::macos;
    std::string os_version;
    std::string catalog_version;
    std::optional<std::string> locale;
    std::optional<AppMessageHelloResume> resume;
    bool operator==(const Hello&) const = default;
  };
  struct StartProblem {
    std::string problem_id;
    std::string text;
    std::optional<StartSource> source;
    // Left out of the text when empty.
    std::vector<Attachment> attachments;
    AppMessageStartProblemDevice device;
    std::optional<std::vector<AppMessageStartProblemEarlier>> earlier;
    bool operator==(const StartProblem&) const = default;
  };
  struct UserMessage {
    std::string problem_id;
    std::string text;
    // Left out of the text when empty.
    std::vector<Attachment> attachments;
    bool operator==(const UserMessage&) const = default;
  };
  struct CallApproved {
    std::string problem_id;
    std::string call_id;
    bool auto_ = false;
    std::optional<bool> always_allow;
    bool operator==(const CallApproved&) const = default;
  };
  struct FunctionResult {
    std::string problem_id;
    std::string call_id;
    FunctionStatus status;
    // A free-form object.
    std::optional<json::Value> result;
    std::optional<ErrorInfo> error;
    std::optional<std::int64_t> duration_ms;
    bool operator==(const FunctionResult&) const = default;

    // One function outcome as the service gets it: an ok run carries its result object (empty when
    // it has none) and its duration; an error carries its code cut to 64 characters and its message
    // cut to 1000; a denied or timed-out run carries the status alone.
    static FunctionResult of_ok(std::string problem_id, std::string call_id, json::Value result,
                                std::int64_t duration_ms);
    static FunctionResult of_error(std::string problem_id, std::string call_id, std::string_view code,
                                   std::string_view message);
    static FunctionResult of_denied(std::string problem_id, std::string call_id);
    static FunctionResult of_timeout(std::string problem_id, std::string call_id);
  };
  struct UserEvent {
    std::string problem_id;
    UserEventKind event;
    std::optional<std::string> call_id;
    bool operator==(const UserEvent&) const = default;
  };
  struct EndProblem {
    std::string problem_id;
    EndReason reason;
    bool operator==(const EndProblem&) const = default;
  };
  struct StopTurn {
    std::string problem_id;
    std::int64_t seen_seq = 0;
    bool operator==(const StopTurn&) const = default;
  };
  struct ControlReply {
    std::string problem_id;
    std::string request_id;
    bool ok = false;
    std::optional<std::string> text;
    std::optional<AppMessageControlReplyImage> image;
    std::optional<ControlReplyKind> kind;
    std::optional<std::string> error;
    std::optional<std::int64_t> duration_ms;
    bool operator==(const ControlReply&) const = default;
  };

  using Variant =
      std::variant<Hello, StartProblem, UserMessage, CallApproved, FunctionResult, UserEvent, EndProblem, StopTurn,
                   ControlReply>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, AppMessage>)
  AppMessage(T&& message) : value(std::forward<T>(message)) {}

  bool operator==(const AppMessage&) const = default;

  // The message's word ("hello", "start_problem", …).
  std::string_view type() const;
  // The whole frame text. Cannot fail: every key is fixed and every value a plain JSON value.
  std::string serialize() const;
};

}  // namespace tovelo_common::generated::protocol
