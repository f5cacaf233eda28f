#pragma once
// What leaves the app about the user's words and the computer: texts through the privacy filter
// and cut, attachments read, cleaned and filtered, the device summary, the earlier turns of a
// continued conversation and the function_result of an outcome. No state is kept here.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/session/entry.hpp"
#include "common/generated/protocol/app_message.hpp"
#include "common/json/reader.hpp"
#include "common/runtime/outcome.hpp"

namespace core {
class Core;
}

namespace core::session {

inline constexpr std::size_t message_limit = 4000;
inline constexpr std::size_t attachment_text_limit = 8000;
inline constexpr std::size_t earlier_turn_limit = 2000;
inline constexpr std::size_t max_attachments = 4;
inline constexpr std::size_t max_screenshot_bytes = 8'000'000;
inline constexpr std::size_t max_earlier_turns = 40;

// Sent in place of a text the privacy filter could not handle.
inline constexpr std::string_view withheld_notice =
    "(The app could not run its privacy filter on this text, so it was not sent.)";

// The text through the privacy filter, cut to `max_chars`; the notice (never cut) when the filter
// fails.
std::string redact_outgoing(const Core& core, std::string_view text, std::size_t max_chars);

// The member `key` of a command's arguments: missing or null gives none; an array of objects
// {kind, mime, data_base64, text} or of [kind, mime, data_base64, text]. Anything else fails with
// the argument error's text.
std::expected<std::vector<protocol::Attachment>, std::string> attachments_from_args(
    const tovelo_common::json::Value& args, std::string_view key = "attachments");
std::expected<std::vector<protocol::Attachment>, std::string> attachments_from_args(
    std::string_view args_json, std::string_view key = "attachments");

// At most four: error texts cut to 8000 characters (blank ones dropped, mime and data removed);
// screenshots without mime, without data or with more than 8,000,000 bytes of it dropped.
std::vector<protocol::Attachment> clean_attachments(std::vector<protocol::Attachment> attachments);
// Every attachment text through redact_outgoing with 8000.
std::vector<protocol::Attachment> redact_attachment_texts(const Core& core,
                                                          std::vector<protocol::Attachment> attachments);

// The device block of start_problem from the detected details, the loaded catalog and the last scan.
protocol::AppMessageStartProblemDevice device_summary(const Core& core, std::string_view app_version);

// One turn per user or assistant entry with a non-blank text: user texts trimmed and filtered
// (2000), assistant texts trimmed and cut (2000).
std::vector<protocol::AppMessageStartProblemEarlier> earlier_turns(const std::vector<Entry>& entries,
                                                                   const Core& core);

// The function_result of an outcome.
protocol::AppMessage function_result(std::string problem_id, std::string call_id,
                                     const tovelo_common::runtime::FunctionOutcome& outcome);

// The text of the member "reason" of an object, when it is a text.
std::optional<std::string> reason_text(const std::optional<tovelo_common::json::Value>& object);

}  // namespace core::session
