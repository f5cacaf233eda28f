#include "app/core/auth/texts.hpp"

#include <array>
#include <utility>

namespace core::auth::texts {

namespace {

// The English entries sign-in uses, until the shared word tables are linked in here.
constexpr std::array<std::pair<std::size_t, std::string_view>, 11> ENGLISH = {{
    {KEYCHAIN_ERROR, "Keychain error: {0}"},
    {CANT_REACH, "Can't reach the Tovelo server ({0})."},
    {TIMED_OUT, "timed out"},
    {NO_CONNECTION, "no connection"},
    {REQUEST_FAILED, "request failed"},
    {SIGN_IN_AGAIN, "Please sign in again."},
    {DEVICE_KEY, "Something is wrong with this Mac's device key: {0}"},
    {LISTENER, "Tovelo couldn't get ready for your browser. Try again."},
    {SERVER_PROBLEM, "The server had a problem. Try again in a minute."},
    {SERVER_STATUS, "The server answered with status {0}."},
    {ANSWER_MISSING, "The server's answer is missing {0}."},
}};

}  // namespace

std::string english(std::size_t index) {
  for (const auto& [i, text] : ENGLISH)
    if (i == index) return std::string(text);
  return {};
}

std::string word(std::size_t index) { return english(index); }

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out(text);
  std::size_t n = 0;
  for (std::string_view arg : args) {
    const std::string mark = "{" + std::to_string(n++) + "}";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + arg.size())) {
      out.replace(at, mark.size(), arg);
    }
  }
  return out;
}

std::string language() { return "en"; }

}  // namespace core::auth::texts
