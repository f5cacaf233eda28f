// tovelo-dev-service: the service double on its own, for development runs of the app on this
// machine. It serves the sign-in and account endpoints on a loopback port over plain HTTP, prints
// every e-mail code it "mails" to its standard output, and holds conversations on the WebSocket
// "/ws" with a small scripted assistant.
//
//   tovelo-dev-service [--url-file PATH]
//
// Prints "tovelo-dev-service listening on http://127.0.0.1:<port>" first (and writes the address
// to PATH when given), then runs until it gets SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "common/random/random.hpp"
#include "testing/service_double/account_api.hpp"
#include "testing/service_double/dev_assistant.hpp"
#include "testing/service_double/http_server.hpp"
#include "testing/service_double/websocket_api.hpp"

namespace {

std::string six_digits() {
  std::array<std::uint8_t, 4> b{};
  tovelo_common::random::system_random()->fill(b);
  const std::uint32_t n = (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]);
  char text[8];
  std::snprintf(text, sizeof text, "%06u", n % 1000000u);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--url-file" && i + 1 < argc) {
      url_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tovelo-dev-service [--url-file PATH]\n");
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server's threads inherit the mask

  tovelo_testing::AccountApi accounts;
  // Before the server, so that they outlive it.
  tovelo_testing::DevAssistant assistant;
  tovelo_testing::WebSocketApi conversations;
  conversations.set_token_check([&accounts](const std::string& token) { return accounts.token_valid(token); });
  conversations.on_message([&assistant](const nlohmann::json& m) { return assistant.answer(m); });
  tovelo_testing::LoopbackServer server(
      [&accounts](const tovelo_testing::HttpRequest& r) {
        if (r.method == "POST" && r.path == "/api/auth/request-code") {
          const auto body = r.json();
          if (body.is_object() && body.contains("email") && body["email"].is_string()) {
            const std::string email = body["email"].get<std::string>();
            const std::string code = six_digits();
            accounts.set_code(email, code);
            std::printf("e-mail code for %s: %s\n", email.c_str(), code.c_str());
            std::fflush(stdout);
          }
        }
        if (auto reply = accounts.handle(r)) return *reply;
        return tovelo_testing::HttpReply::json(404, {{"code", "not_found"}, {"message", "Nothing is served here."}});
      },
      nullptr);
  server.set_websocket(&conversations);
  std::printf("tovelo-dev-service listening on %s\n", server.base_url().c_str());
  std::fflush(stdout);
  if (!url_file.empty()) std::ofstream(url_file) << server.base_url() << "\n";
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
