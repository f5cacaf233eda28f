/*
 * Turns the user's words, their attachments and facts about the computer into the protocol values
 * that messages to the service carry. Attachments take three steps in order: they are parsed from
 * a command's arguments, reduced to the few that may be sent, and then their texts are filtered.
 * User texts pass the privacy filter before they are cut, while assistant texts are only cut. The
 * remaining helpers map a finished function call to its result message and pick a reason out of a
 * JSON object.
 */
#include "app/core/session/outgoing.hpp"

#include "app/core/app_core/core.hpp"
#include "app/core/scan/last_scan.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::session {

namespace json = tovelo_common::json;
using protocol::cut_chars;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::session");
  return l;
}

std::string trimmed(std::string_view text) { return std::string(tovelo_common::text::trim_white_space(text)); }

// One attachment: an object of the four members, or an array of their values in order.
protocol::Attachment read_attachment(json::Reader& r) {
  protocol::Attachment a;
  // The result of read_word is cast straight to the enum value, so the word table must list its
  // words in the enum's order. The same holds for read_mime.
  auto read_kind = [&r] {
    return protocol::AttachmentKind(
        static_cast<protocol::AttachmentKind::Value>(r.read_word(protocol::AttachmentKind::words)));
  };
  auto read_mime = [&r] {
    std::optional<protocol::AttachmentMime> mime;
    json::read_optional(r, mime, [&r] {
      return protocol::AttachmentMime(
          static_cast<protocol::AttachmentMime::Value>(r.read_word(protocol::AttachmentMime::words)));
    });
    return mime;
  };
  auto read_text = [&r] {
    std::optional<std::string> s;
    json::read_optional(r, s, [&r] { return r.read_string(); });
    return s;
  };
  if (r.peek() == json::Token::Array) {
    r.begin_array("struct Attachment");
    // The kind is the one element an array must have. A shorter array leaves the later members
    // unset, so one holding just a kind reads as an attachment without mime, data or text.
    if (!r.next_element()) r.fail("invalid length 0, expected struct Attachment with 4 elements");
    a.kind = read_kind();
    std::size_t n = 1;
    // n is the index of the element about to be read. The kind was index 0, so mime, data and text
    // are read at 1, 2 and 3, and a fifth element arrives with n at 4 and fails.
    while (r.next_element()) {
      if (n == 1) a.mime = read_mime();
      else if (n == 2) a.data_base64 = read_text();
      else if (n == 3) a.text = read_text();
      else r.fail("trailing elements, expected struct Attachment with 4 elements");
      ++n;
    }
    return a;
  }
  r.begin_object("struct Attachment");
  json::ObjectFields fields(r, {"kind", "mime", "data_base64", "text"});
  while (auto key = r.next_key()) {
    // A key outside the four has its value skipped, so extra members do not make the read fail.
    if (!fields.take(*key)) r.skip_value();
    else if (*key == "kind") a.kind = read_kind();
    else if (*key == "mime") a.mime = read_mime();
    else if (*key == "data_base64") a.data_base64 = read_text();
    else a.text = read_text();
  }
  fields.require({"kind"});
  return a;
}

}  // namespace

std::string redact_outgoing(const Core& core, std::string_view text, std::size_t max_chars) {
  // The filter gets the whole text before the cut. Cutting first could split a private piece in
  // two and leave a half that the filter no longer recognises.
  auto filtered = core.redactor().redact_text(text);
  if (!filtered) {
    logger()->warn("the privacy filter failed, so a text was not sent: {}", filtered.error().text());
    // On failure the notice takes the place of the text, so the unfiltered words do not go out.
    return std::string(withheld_notice);
  }
  return cut_chars(*filtered, max_chars);
}

std::expected<std::vector<protocol::Attachment>, std::string> attachments_from_args(std::string_view args_json,
                                                                                   std::string_view key) {
  auto list = json::read(args_json, [key](json::Reader& r) {
    std::vector<protocol::Attachment> out;
    r.begin_object("the command's arguments");
    bool seen = false;
    while (auto k = r.next_key()) {
      if (*k != key) {
        r.skip_value();
        continue;
      }
      // A null also sets seen, so {"attachments":null,"attachments":[]} fails as a duplicate
      // instead of letting the last one win.
      if (seen) r.fail("duplicate field `" + std::string(key) + "`");
      seen = true;
      if (r.take_null()) continue;
      r.begin_array("a sequence of attachments");
      while (r.next_element()) out.push_back(read_attachment(r));
    }
    return out;
  });
  if (!list) return std::unexpected("invalid args `" + std::string(key) + "`: " + list.error().message());
  return std::move(*list);
}

std::expected<std::vector<protocol::Attachment>, std::string> attachments_from_args(const json::Value& args,
                                                                                   std::string_view key) {
  // Going through the text gives both overloads one parser and the same error texts. The
  // attachments own their strings, so none of them points into the compact text after it is gone.
  return attachments_from_args(std::string_view(json::to_compact(args)), key);
}

std::vector<protocol::Attachment> clean_attachments(std::vector<protocol::Attachment> attachments) {
  std::vector<protocol::Attachment> kept;
  for (auto& a : attachments) {
    // The limit counts what was kept, not what was given: a blank error text followed by five good
    // screenshots still yields four.
    if (kept.size() == max_attachments) break;
    if (a.kind == protocol::AttachmentKind::error_text) {
      // The cut comes before the blank test, so a text that starts with 8000 spaces is dropped
      // even if words follow them.
      std::string text = cut_chars(a.text.value_or(""), attachment_text_limit);
      if (tovelo_common::text::trim_white_space(text).empty()) continue;
      kept.push_back(protocol::Attachment{protocol::AttachmentKind::error_text, std::nullopt, std::nullopt,
                                          std::move(text)});
    } else {
      // The size is that of the base64 text, not of the picture: 8,000,000 characters hold about
      // 6,000,000 bytes. Exactly 8,000,000 is still kept.
      if (!a.mime || !a.data_base64 || a.data_base64->empty() || a.data_base64->size() > max_screenshot_bytes) {
        logger()->warn("dropping a screenshot that is missing data or too large");
        continue;
      }
      // A screenshot keeps its text member if it has one; redact_attachment_texts filters that
      // text as well.
      kept.push_back(std::move(a));
    }
  }
  return kept;
}

std::vector<protocol::Attachment> redact_attachment_texts(const Core& core,
                                                          std::vector<protocol::Attachment> attachments) {
  for (auto& a : attachments) {
    if (a.text) a.text = redact_outgoing(core, *a.text, attachment_text_limit);
  }
  return attachments;
}

protocol::AppMessageStartProblemDevice device_summary(const Core& core, std::string_view app_version) {
  protocol::AppMessageStartProblemDevice d;
  d.platform = protocol::DevicePlatform::macos;
  const auto& details = core.device_details();
  d.os_version = cut_chars(details && details->os_version ? *details->os_version : "unknown", 32);
  d.model = cut_chars(details && details->model ? *details->model : "Mac", 80);
  if (details && details->cpu) d.chip = cut_chars(*details->cpu, 40);
  if (details && details->memory_gb) d.memory_gb = static_cast<std::int64_t>(*details->memory_gb);
  d.app_version = cut_chars(app_version, 32);
  d.catalog_version = cut_chars(core.catalog() ? core.catalog()->catalog.version : "none", 32);
  if (auto scan = core.last_scan()) d.last_scan = tovelo_common::json::Value{{"at", scan->at}, {"result", scan->result}};
  return d;
}

std::vector<protocol::AppMessageStartProblemEarlier> earlier_turns(const std::vector<Entry>& entries,
                                                                   const Core& core) {
  std::vector<protocol::AppMessageStartProblemEarlier> turns;
  for (const auto& e : entries) {
    if (const auto* u = std::get_if<Entry::User>(&e.value)) {
      // Trimming first keeps leading blanks from using up the 2000 characters. Entries hold the
      // user's words unfiltered, which is why they are filtered again here for sending.
      std::string t = trimmed(u->text);
      if (!t.empty()) turns.push_back({protocol::TurnRole::user, redact_outgoing(core, t, earlier_turn_limit)});
    } else if (const auto* a = std::get_if<Entry::Assistant>(&e.value)) {
      std::string t = trimmed(a->text);
      if (!t.empty()) turns.push_back({protocol::TurnRole::assistant, cut_chars(t, earlier_turn_limit)});
    }
  }
  return turns;
}

protocol::AppMessage function_result(std::string problem_id, std::string call_id,
                                     const tovelo_common::runtime::FunctionOutcome& outcome) {
  using FR = protocol::AppMessage::FunctionResult;
  using O = tovelo_common::runtime::FunctionOutcome;
  if (const auto* ok = std::get_if<O::Ok>(&outcome.value)) {
    // A result that is not an object is sent as {}. ClientState::on_outcome makes the same
    // replacement, so the entry on screen and the message agree.
    json::Value result = ok->result.is_object() ? ok->result : json::Value::object();
    return FR::of_ok(std::move(problem_id), std::move(call_id), std::move(result),
                     static_cast<std::int64_t>(ok->duration_ms));
  }
  if (const auto* e = std::get_if<O::Error>(&outcome.value))
    return FR::of_error(std::move(problem_id), std::move(call_id), e->code, e->message);
  if (std::holds_alternative<O::Denied>(outcome.value)) return FR::of_denied(std::move(problem_id), std::move(call_id));
  // Whatever is not ok, an error or a denial is reported as a timeout.
  return FR::of_timeout(std::move(problem_id), std::move(call_id));
}

std::optional<std::string> reason_text(const std::optional<json::Value>& object) {
  if (!object || !object->is_object()) return std::nullopt;
  auto i = object->find("reason");
  if (i == object->end() || !i->is_string()) return std::nullopt;
  return i->get<std::string>();
}

}  // namespace core::session
