#include "app/core/control/runner.hpp"

namespace core::control {

namespace {
constexpr std::size_t max_reply_chars = 500;
constexpr std::size_t max_picture_bytes = 8'000'000;
}  // namespace

protocol::AppMessage reply(std::string problem_id, std::string request_id, const ReplyResult& result,
                           std::optional<std::uint64_t> duration_ms) {
  protocol::AppMessage::ControlReply r;
  r.problem_id = std::move(problem_id);
  r.request_id = std::move(request_id);
  auto fail = [&r](protocol::ControlReplyKind kind, const std::optional<std::string>& text) {
    r.ok = false;
    r.kind = kind;
    if (text) r.error = protocol::cut_chars(*text, max_reply_chars);
  };
  if (const auto* s = std::get_if<Success>(&result)) {
    if (const auto* text = std::get_if<std::string>(&s->value)) {
      r.ok = true;
      r.text = protocol::cut_chars(*text, max_reply_chars);
    } else {
      const auto& picture = std::get<Picture>(s->value);
      if (picture.png_base64.size() > max_picture_bytes) {
        fail(protocol::ControlReplyKind::failed, std::string("The screenshot is too big to send."));
      } else {
        r.ok = true;
        r.image = protocol::AppMessageControlReplyImage{picture.png_base64, picture.width, picture.height};
      }
    }
  } else {
    const auto& f = std::get<Failure>(result);
    fail(f.kind, f.text);
  }
  if (duration_ms) r.duration_ms = static_cast<std::int64_t>(*duration_ms);
  return r;
}

}  // namespace core::control
