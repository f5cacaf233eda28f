#pragma once
// The entries of a conversation: what the screens show of a problem and what is stored of it.
// One JSON form serves the stored column, the web UI's events and reopening a stored conversation:
// an object whose "kind" holds the tag and whose other members are the variant's fields.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/control/permissions.hpp"
#include "common/catalog/catalog.hpp"
#include "common/generated/protocol/app_message.hpp"
#include "common/generated/protocol/words.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"

namespace core::session {

namespace protocol = tovelo_common::generated::protocol;

struct CallPhase {
  enum Value : std::uint8_t {
    awaiting_approval,
    awaiting_answer,
    approved,
    running,
    ok,
    error,
    denied,
    blocked,
    timeout,
    stopped
  };
  static constexpr std::array<std::string_view, 10> words{"awaiting_approval", "awaiting_answer", "approved", "running",
                                                          "ok",      "error",   "denied", "blocked",
                                                          "timeout", "stopped"};
  TOVELO_WORD_TYPE(CallPhase)
};

struct StopState {
  enum Value : std::uint8_t { stopping, stopped, superseded };
  static constexpr std::array<std::string_view, 3> words{"stopping", "stopped", "superseded"};
  TOVELO_WORD_TYPE(StopState)
};

struct ControlState {
  enum Value : std::uint8_t { permissions, working, done, needs_user, cannot, took_over, stopped, failed };
  static constexpr std::array<std::string_view, 8> words{"permissions", "working",   "done",    "needs_user",
                                                         "cannot",      "took_over", "stopped", "failed"};
  TOVELO_WORD_TYPE(ControlState)
};

// What an entry keeps of one attachment: its kind and size, never its content.
struct AttachmentNote {
  protocol::AttachmentKind kind;
  std::uint64_t bytes = 0;
  bool operator==(const AttachmentNote&) const = default;

  // A screenshot: its base64 length × 3 / 4, rounded down; an error text: its length in bytes.
  static AttachmentNote of(const protocol::Attachment& attachment);
};

// One change a function call made before a stop.
struct StopChange {
  std::string call_id;
  std::string title;
  std::optional<std::int64_t> undo_id;
  std::string text;
  bool operator==(const StopChange&) const = default;
};

// One function call of the service, with its approval, phase and result.
struct CallEntry {
  std::string id;
  std::string function;
  std::string title;
  std::string summary;
  tovelo_common::catalog::FunctionKind function_kind = tovelo_common::catalog::FunctionKind::Check;
  tovelo_common::catalog::Risk risk = tovelo_common::catalog::Risk::None;
  bool needs_admin = false;
  std::optional<std::string> permission_group;
  tovelo_common::json::Value params = tovelo_common::json::Value::object();
  std::optional<std::string> why;
  std::optional<tovelo_common::catalog::Undo> undo;
  CallPhase phase;
  std::optional<std::string> blocked_reason;
  std::optional<tovelo_common::json::Value> result;
  std::optional<protocol::ErrorInfo> error;
  std::optional<std::int64_t> undo_id;
  std::optional<std::uint64_t> duration_ms;
  bool operator==(const CallEntry&) const = default;
};

struct Entry {
  struct User {
    std::string id;
    std::string text;
    std::vector<AttachmentNote> attachments;
    bool operator==(const User&) const = default;
  };
  struct Assistant {
    std::string id;
    std::string text;
    bool done = false;
    bool operator==(const Assistant&) const = default;
  };
  using Call = CallEntry;
  struct Stop {
    std::string id;
    StopState state;
    std::string text;
    bool done = true;
    std::vector<StopChange> changes;
    bool operator==(const Stop&) const = default;
  };
  struct Control {
    std::string id;
    ControlState state = ControlState::working;
    std::optional<control::Permissions> permissions;
    std::string text;
    bool done = true;
    bool operator==(const Control&) const = default;
  };

  using Variant = std::variant<User, Assistant, Call, Stop, Control>;
  Variant value;

  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Entry>)
  Entry(T&& entry) : value(std::forward<T>(entry)) {}

  bool operator==(const Entry&) const = default;

  // The tag word ("user", "assistant", "call", "stop", "control").
  std::string_view kind() const;
  const std::string& id() const;

  // Appends the entry's compact JSON object to `out`.
  void serialize(std::string& out) const;

  // Reads one entry at the reader's position; for use inside a json::read callback (failures are
  // raised as the reader's failures, with their position).
  static Entry deserialize(tovelo_common::json::Reader& r);
  // Reads one whole entry text.
  static std::expected<Entry, tovelo_common::json::ReadError> deserialize(std::string_view text);
  // Reads an entry from a parsed value (its compact text, so positions are within that text).
  // (A template, so a string literal picks the text reader.)
  template <class V>
    requires std::is_same_v<V, tovelo_common::json::Value>
  static std::expected<Entry, tovelo_common::json::ReadError> deserialize(const V& value) {
    return deserialize(std::string_view(tovelo_common::json::to_compact(value)));
  }
};

// A list of entries as a JSON array in list order ("[]" when empty).
void write_entries(std::string& out, const std::vector<Entry>& entries);
std::string entries_to_json(const std::vector<Entry>& entries);
// Reads a whole array of entries; one entry that does not read fails the whole list.
std::expected<std::vector<Entry>, tovelo_common::json::ReadError> read_entries(std::string_view text);
// Writes the member "entries" with the list.
void serialize_entries(tovelo_common::json::ObjectWriter& w, const std::vector<Entry>& entries);

}  // namespace core::session
