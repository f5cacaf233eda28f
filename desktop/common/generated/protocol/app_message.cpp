/*
 * Builds outgoing messages and turns each into the text of its JSON frame. Serializing writes the
 * type word picked by the variant's index, then visits the held record, whose C++ type selects the
 * matching field writer. Everything goes into one string: nested objects and arrays are appended
 * straight to the buffer that the outer writer hands out with a key, so an inner value must be
 * finished before the outer writer goes on.
 */
#include "common/generated/protocol/app_message.hpp"

#include <array>

namespace tovelo_common::generated::protocol {

namespace {

using json::ObjectWriter;

// Indexed by the variant's index, so the order must be that of the alternatives in
// AppMessage::Variant: index 0 is Hello, index 4 is FunctionResult. Reordering one list alone
// would send records under the wrong word, and a new alternative needs a new word here.
constexpr std::array<std::string_view, 9> message_words{
    "hello",      "start_problem", "user_message", "call_approved", "function_result",
    "user_event", "end_problem",   "stop_turn",    "control_reply"};

void write_attachments(ObjectWriter& w, const std::vector<Attachment>& list) {
  // Returns before the key is written; a key without a value after it would break the JSON.
  if (list.empty()) return;
  std::string& out = w.key("attachments");
  out.push_back('[');
  bool first = true;
  for (const Attachment& a : list) {
    // The array is written by hand, so its commas are too: one before each element but the first.
    if (!first) out.push_back(',');
    first = false;
    ObjectWriter o(out);
    o.field("kind", a.kind.word());
    if (a.mime) o.field("mime", a.mime->word());
    if (a.data_base64) o.field("data_base64", *a.data_base64);
    if (a.text) o.field("text", *a.text);
    o.end();
  }
  out.push_back(']');
}

void write_fields(ObjectWriter& w, const AppMessage::Hello& m) {
  w.field("protocol", m.protocol);
  w.field("token", m.token);
  w.field("device_id", m.device_id);
  w.field("app_version", m.app_version);
  w.field("platform", m.platform.word());
  w.field("os_version", m.os_version);
  w.field("catalog_version", m.catalog_version);
  if (m.locale) w.field("locale", *m.locale);
  if (m.resume) {
    // Writes into the same string as the outer writer. It has to end before another field of the
    // outer object is written, or that field would land inside this one.
    ObjectWriter o(w.key("resume"));
    o.field("problem_id", m.resume->problem_id);
    o.field("last_seq", m.resume->last_seq);
    o.end();
  }
}

void write_fields(ObjectWriter& w, const AppMessage::StartProblem& m) {
  w.field("problem_id", m.problem_id);
  w.field("text", m.text);
  if (m.source) w.field("source", m.source->word());
  write_attachments(w, m.attachments);
  {
    const AppMessageStartProblemDevice& d = m.device;
    ObjectWriter o(w.key("device"));
    o.field("platform", d.platform.word());
    o.field("os_version", d.os_version);
    o.field("model", d.model);
    if (d.chip) o.field("chip", *d.chip);
    if (d.memory_gb) o.field("memory_gb", *d.memory_gb);
    o.field("app_version", d.app_version);
    o.field("catalog_version", d.catalog_version);
    // Already a JSON value, so it goes in as JSON and not as a quoted string.
    if (d.last_scan) o.json_field("last_scan", *d.last_scan);
    o.end();
  }
  // Unlike attachments, presence decides here and not length: a list that is set but empty is
  // written as "[]".
  if (m.earlier) {
    std::string& out = w.key("earlier");
    out.push_back('[');
    bool first = true;
    for (const AppMessageStartProblemEarlier& e : *m.earlier) {
      if (!first) out.push_back(',');
      first = false;
      ObjectWriter o(out);
      o.field("role", e.role.word());
      o.field("text", e.text);
      o.end();
    }
    out.push_back(']');
  }
}

void write_fields(ObjectWriter& w, const AppMessage::UserMessage& m) {
  w.field("problem_id", m.problem_id);
  w.field("text", m.text);
  write_attachments(w, m.attachments);
}

void write_fields(ObjectWriter& w, const AppMessage::CallApproved& m) {
  w.field("problem_id", m.problem_id);
  w.field("call_id", m.call_id);
  // The member has a trailing underscore because "auto" is a C++ keyword; the key on the wire has
  // none.
  w.field("auto", m.auto_);
  if (m.always_allow) w.field("always_allow", *m.always_allow);
}

void write_fields(ObjectWriter& w, const AppMessage::FunctionResult& m) {
  w.field("problem_id", m.problem_id);
  w.field("call_id", m.call_id);
  w.field("status", m.status.word());
  // Result and error are tested separately and not against the status. The of_ functions below
  // keep the combinations apart; a record filled in by hand is written as it stands.
  if (m.result) w.json_field("result", *m.result);
  if (m.error) ErrorInfo::serialize(w, *m.error);
  if (m.duration_ms) w.field("duration_ms", *m.duration_ms);
}

void write_fields(ObjectWriter& w, const AppMessage::UserEvent& m) {
  w.field("problem_id", m.problem_id);
  w.field("event", m.event.word());
  if (m.call_id) w.field("call_id", *m.call_id);
}

void write_fields(ObjectWriter& w, const AppMessage::EndProblem& m) {
  w.field("problem_id", m.problem_id);
  w.field("reason", m.reason.word());
}

void write_fields(ObjectWriter& w, const AppMessage::StopTurn& m) {
  w.field("problem_id", m.problem_id);
  w.field("seen_seq", m.seen_seq);
}

void write_fields(ObjectWriter& w, const AppMessage::ControlReply& m) {
  w.field("problem_id", m.problem_id);
  w.field("request_id", m.request_id);
  w.field("ok", m.ok);
  // The optional fields do not depend on "ok": whichever are set get written.
  if (m.text) w.field("text", *m.text);
  if (m.image) {
    ObjectWriter o(w.key("image"));
    o.field("png", m.image->png);
    o.field("width", m.image->width);
    o.field("height", m.image->height);
    o.end();
  }
  if (m.kind) w.field("kind", m.kind->word());
  if (m.error) w.field("error", *m.error);
  if (m.duration_ms) w.field("duration_ms", *m.duration_ms);
}

}  // namespace

// The count goes up at character starts only, and the cut falls at the start of character n + 1.
// For "né!" and n = 2 the starts are bytes 0, 1 and 3, so the first three bytes are kept: "né". A
// text of n characters or fewer comes back whole.
std::string cut_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

AppMessage::FunctionResult AppMessage::FunctionResult::of_ok(std::string problem_id, std::string call_id,
                                                             json::Value result, std::int64_t duration_ms) {
  // The field must hold an object, so a null, a number or an array is dropped for an empty object.
  if (!result.is_object()) result = json::Value::object();
  return {std::move(problem_id), std::move(call_id), FunctionStatus::ok, std::move(result), {}, duration_ms};
}

AppMessage::FunctionResult AppMessage::FunctionResult::of_error(std::string problem_id, std::string call_id,
                                                                std::string_view code, std::string_view message) {
  // The limits count characters, not bytes, so a non-ASCII message may take more than 1000 bytes.
  // Result and duration stay unset.
  return {std::move(problem_id), std::move(call_id), FunctionStatus::error, {},
          ErrorInfo{cut_chars(code, 64), cut_chars(message, 1000)}, {}};
}

AppMessage::FunctionResult AppMessage::FunctionResult::of_denied(std::string problem_id, std::string call_id) {
  return {std::move(problem_id), std::move(call_id), FunctionStatus::denied, {}, {}, {}};
}

AppMessage::FunctionResult AppMessage::FunctionResult::of_timeout(std::string problem_id, std::string call_id) {
  return {std::move(problem_id), std::move(call_id), FunctionStatus::timeout, {}, {}, {}};
}

// The key goes into the buffer first, and the object is then appended right behind it as its
// value.
void ErrorInfo::serialize(json::ObjectWriter& w, const ErrorInfo& error) { error.write(w.key("error")); }

void ErrorInfo::write(std::string& out) const {
  ObjectWriter o(out);
  o.field("code", code);
  o.field("message", message);
  o.end();
}

std::string_view AppMessage::type() const { return message_words[value.index()]; }

std::string AppMessage::serialize() const {
  std::string out;
  out.reserve(128);
  ObjectWriter w(out);
  w.field("type", type());
  // The lambda is compiled for every alternative, so a new record type without its own
  // write_fields fails to build.
  std::visit([&](const auto& m) { write_fields(w, m); }, value);
  w.end();
  return out;
}

}  // namespace tovelo_common::generated::protocol
