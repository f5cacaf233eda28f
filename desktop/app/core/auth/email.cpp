/*
 * Signs the user in with a mailed code, in two steps: request_code asks for the mail, and
 * verify_code returns the code with a device block built from the stored identity and its key. A
 * good answer is handed to Auth to start the session. A wrong code is an ordinary outcome, not an
 * error, so the caller can tell it from a failure. verify_code_command wraps the second step for
 * the user interface, giving JSON or a readable text.
 */
#include "app/core/auth/email.hpp"

#include "common/text/utf8.hpp"

namespace core::auth {

std::string trim_text(std::string_view s) {
  const std::string valid = tovelo_common::text::lossy_utf8(s);
  // The result is copied because the trimmed view points into the local string.
  return std::string(tovelo_common::text::trim_white_space(valid));
}

std::expected<void, AuthError> request_code(Auth& auth, std::string_view email) {
  auto answer = auth.transport().send(post("/auth/request-code", tovelo_common::json::Value{{"email", trim_text(email)}}));
  if (!answer) return std::unexpected(answer.error());
  // Any 2xx status counts as success, and the answer's body is ignored.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(server_error(*answer));
  return {};
}

std::expected<VerifyOutcome, AuthError> verify_code(Auth& auth, const DeviceDetails& details, std::string_view email,
                                                    std::string_view code) {
  // Identity and key come first, so a failure in either ends the attempt before the code is sent.
  auto identity = auth.identity();
  if (!identity) return std::unexpected(identity.error());
  auto key = signing_key(*identity);
  if (!key) return std::unexpected(key.error());
  tovelo_common::json::Value body = tovelo_common::json::Value::object();
  body["email"] = trim_text(email);
  body["code"] = trim_text(code);
  body["device"] = device_block(identity->device_id, key->public_key, details);
  auto answer = auth.transport().send(post("/auth/verify-code", std::move(body)));
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 200) {
    auto started = auth.start_session(*identity, answer->body);
    if (!started) return std::unexpected(started.error());
    return VerifyOutcome{VerifyOutcome::SignedIn{std::move(started->first), std::move(started->second)}};
  }
  const auto& b = answer->body;
  // The body's shape is tested before its text is read; a 401 of any other form falls through to
  // server_error.
  if (answer->status == 401 && b.is_object() && b.contains("error") && b["error"].is_string() &&
      b["error"].get<std::string>() == "code_invalid") {
    return VerifyOutcome{VerifyOutcome::CodeInvalid{}};
  }
  return std::unexpected(server_error(*answer));
}

std::expected<tovelo_common::json::Value, std::string> verify_code_command(Auth& auth, const DeviceDetails& details,
                                                                          std::string_view email,
                                                                          std::string_view code, SignedInHook& hook) {
  auto outcome = verify_code(auth, details, email, code);
  if (!outcome) return std::unexpected(outcome.error().user_text());
  // A wrong code also arrives here as a successful result, so the alternative must be checked
  // before connecting.
  if (std::holds_alternative<VerifyOutcome::SignedIn>(outcome->value)) hook.connect();
  return outcome->to_json();
}

}  // namespace core::auth
