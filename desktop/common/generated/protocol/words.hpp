#pragma once
// Word lists of the service protocol and of the records around it.
//
// A word type is a small struct around an unscoped enumeration, so that `StartSource::bar` names a
// value and `StartSource::deserialize` reads one; `words` holds the wire words in declaration order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"

namespace tovelo_common::generated::protocol {

namespace detail {

// Reads a word given as a JSON string, or as an object whose only key is the word and whose value
// is null. The messages are the reader's own: an unknown word is named with the accepted words.
std::expected<std::size_t, json::ReadError> word_from_value(const json::Value& v,
                                                            std::span<const std::string_view> words);
// The index of `word` in `words`, or the reader's unknown-variant text.
std::expected<std::size_t, std::string> word_from_str(std::string_view word,
                                                      std::span<const std::string_view> words);

}  // namespace detail

// The members every word type shares; `words` must be declared before it in the struct.
#define TOVELO_WORD_TYPE_CORE(Name)                                                             \
  Value value{};                                                                                \
  constexpr Name() = default;                                                                   \
  constexpr Name(Value v) : value(v) {}                                                         \
  constexpr operator Value() const { return value; }                                            \
  constexpr std::string_view word() const { return words[static_cast<std::size_t>(value)]; }    \
  static std::expected<Name, std::string> variant_from_str(std::string_view w) {                \
    auto i = ::tovelo_common::generated::protocol::detail::word_from_str(w, words);             \
    if (!i) return std::unexpected(std::move(i.error()));                                       \
    return Name(static_cast<Value>(*i));                                                        \
  }

#define TOVELO_WORD_TYPE(Name)                                                                  \
  TOVELO_WORD_TYPE_CORE(Name)                                                                   \
  /* From the text itself: members judged in their own order, positions from the text. */     \
  static Name deserialize(::tovelo_common::json::Reader& r) {                                   \
    return Name(static_cast<Value>(r.read_unit_variant(words, "variant identifier")));          \
  }                                                                                             \
  static std::expected<Name, ::tovelo_common::json::ReadError> deserialize(                     \
      const ::tovelo_common::json::Value& v) {                                                  \
    auto i = ::tovelo_common::generated::protocol::detail::word_from_value(v, words);           \
    if (!i) return std::unexpected(std::move(i.error()));                                       \
    return Name(static_cast<Value>(*i));                                                        \
  }

struct DevicePlatform {
  enum Value : std::uint8_t { macos, windows };
  static constexpr std::array<std::string_view, 2> words{"macos", "windows"};
  TOVELO_WORD_TYPE(DevicePlatform)
};

struct StartSource {
  enum Value : std::uint8_t { bar, chip, scan, quick_bar };
  static constexpr std::array<std::string_view, 4> words{"bar", "chip", "scan", "quick_bar"};
  TOVELO_WORD_TYPE(StartSource)
};

struct AttachmentKind {
  enum Value : std::uint8_t { screenshot, error_text };
  static constexpr std::array<std::string_view, 2> words{"screenshot", "error_text"};
  TOVELO_WORD_TYPE(AttachmentKind)
};

struct AttachmentMime {
  enum Value : std::uint8_t { image_png, image_jpeg };
  static constexpr std::array<std::string_view, 2> words{"image/png", "image/jpeg"};
  TOVELO_WORD_TYPE_CORE(AttachmentMime)
  // Null gives no mime type.
  static std::expected<std::optional<AttachmentMime>, ::tovelo_common::json::ReadError> deserialize(
      const ::tovelo_common::json::Value& v) {
    if (v.is_null()) return std::optional<AttachmentMime>();
    auto i = detail::word_from_value(v, words);
    if (!i) return std::unexpected(std::move(i.error()));
    return std::optional<AttachmentMime>(AttachmentMime(static_cast<Value>(*i)));
  }
};

struct TurnRole {
  enum Value : std::uint8_t { user, assistant };
  static constexpr std::array<std::string_view, 2> words{"user", "assistant"};
  TOVELO_WORD_TYPE(TurnRole)
};

struct FunctionStatus {
  enum Value : std::uint8_t { ok, error, denied, timeout };
  static constexpr std::array<std::string_view, 4> words{"ok", "error", "denied", "timeout"};
  TOVELO_WORD_TYPE(FunctionStatus)
};

struct UserEventKind {
  enum Value : std::uint8_t { undo, undo_failed, opened_settings, steps_done };
  static constexpr std::array<std::string_view, 4> words{"undo", "undo_failed", "opened_settings", "steps_done"};
  TOVELO_WORD_TYPE(UserEventKind)
};

struct EndReason {
  enum Value : std::uint8_t { user_closed, new_problem, app_quit };
  static constexpr std::array<std::string_view, 3> words{"user_closed", "new_problem", "app_quit"};
  TOVELO_WORD_TYPE(EndReason)
};

struct ControlReplyKind {
  enum Value : std::uint8_t { refused, failed, took_over, unavailable };
  static constexpr std::array<std::string_view, 4> words{"refused", "failed", "took_over", "unavailable"};
  TOVELO_WORD_TYPE(ControlReplyKind)
};

struct ErrorCode {
  enum Value : std::uint8_t {
    unauthorized,
    bad_message,
    unsupported_protocol,
    app_too_old,
    rate_limited,
    problem_not_found,
    server_error
  };
  static constexpr std::array<std::string_view, 7> words{"unauthorized",      "bad_message", "unsupported_protocol",
                                                         "app_too_old",       "rate_limited",
                                                         "problem_not_found", "server_error"};
  TOVELO_WORD_TYPE(ErrorCode)
};

struct BlockReason {
  enum Value : std::uint8_t { not_allowed, server_error };
  static constexpr std::array<std::string_view, 2> words{"not_allowed", "server_error"};
  TOVELO_WORD_TYPE(BlockReason)
};

struct ControlOp {
  enum Value : std::uint8_t { begin, screenshot, action, end };
  static constexpr std::array<std::string_view, 4> words{"begin", "screenshot", "action", "end"};
  TOVELO_WORD_TYPE(ControlOp)
};

struct ControlOutcome {
  enum Value : std::uint8_t { done, needs_user, cannot, took_over, stopped, failed };
  static constexpr std::array<std::string_view, 6> words{"done",    "needs_user", "cannot",
                                                         "took_over", "stopped",  "failed"};
  TOVELO_WORD_TYPE(ControlOutcome)
};

}  // namespace tovelo_common::generated::protocol
