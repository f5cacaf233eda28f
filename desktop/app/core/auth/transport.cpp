/*
 * Builds account requests and turns answers into plain strings or AuthErrors. After an exchange a
 * caller takes a wanted value with string_field or describes an unaccepted answer with
 * server_error. No state is kept here, and a body of an unexpected shape leads to an error or a
 * fallback text.
 */
#include "app/core/auth/transport.hpp"

#include "app/core/auth/texts.hpp"

namespace core::auth {

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

Request post(std::string path, tovelo_common::json::Value body) {
  return Request{Method::Post, std::move(path), std::move(body), std::nullopt};
}

AuthError server_error(const Answer& answer) {
  const auto& body = answer.body;
  std::string message;
  std::string code;
  if (body.is_object()) {
    if (auto it = body.find("message"); it != body.end() && it->is_string()) message = it->get<std::string>();
    if (auto it = body.find("error"); it != body.end() && it->is_string()) code = it->get<std::string>();
  }
  // The fallback is for an answer without a string message. One that is present but empty stays
  // empty: {"message":""} with status 500 gives "".
  if (message.empty() && !(body.is_object() && body.contains("message") && body["message"].is_string())) {
    // A 404 gets the text that names the number, a 502 the general one.
    message = answer.status <= 499
                  ? texts::fill(texts::word(texts::SERVER_STATUS), {std::to_string(answer.status)})
                  : texts::word(texts::SERVER_PROBLEM);
  }
  return AuthError::service(std::move(code), std::move(message), answer.status);
}

std::expected<std::string, AuthError> string_field(const tovelo_common::json::Value& value, std::string_view pointer) {
  auto missing = [&] {
    return std::unexpected(AuthError::service(
        "bad_response", texts::fill(texts::word(texts::ANSWER_MISSING), {pointer}), 200));
  };
  // A pointer without its leading slash makes json_pointer throw; the catch reports that as
  // bad_response too.
  try {
    const nlohmann::json::json_pointer ptr{std::string(pointer)};
    if (!value.contains(ptr)) return missing();
    const auto& found = value.at(ptr);
    if (!found.is_string()) return missing();
    return found.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return missing();
  }
}

}  // namespace core::auth
