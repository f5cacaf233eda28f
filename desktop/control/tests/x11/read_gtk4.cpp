// Reads a window of the newer toolkit (gtk4_target, started here) for private names over the
// accessibility bus: the label and the entry whose value holds a name are found, the plain entry
// and the password entry's value are not, and nothing was missed. Prints PASS or FAIL.
//   read_gtk4 TARGET
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "control/privacy/walk.hpp"
#include "control/x11/atspi.hpp"

namespace privacy = tovelo_control::privacy;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  alarm(60);
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto done = [&](const std::string& verdict) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("%s\n", verdict.c_str());
    return verdict == "PASS" ? 0 : 1;
  };
  tovelo_control::x11::AtspiTree tree;
  const privacy::PrivateNames names{{"Jane", "Doe"}, std::string("Jane Doe")};
  const std::vector<tovelo_control::geometry::Window> windows{{{0, 0, 1280, 800}, 1.0, child, 0, true}};
  // Until the window and its widgets are on the bus (a loaded machine may take a while).
  std::string last = "the window did not show on the accessibility bus";
  for (const auto end = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(300ms)) {
    tree.forget();
    auto areas = privacy::find_private_areas(tree, windows, names, [] { return std::chrono::steady_clock::now(); });
    if (!areas) {
      last = areas.error();
      continue;
    }
    if (tree.timed_out()) {
      last = "an answer did not come in time";
      continue;
    }
    if (areas->size() == 2 && !((*areas)[0] == (*areas)[1])) return done("PASS");
    last = "found " + std::to_string(areas->size()) + " private areas instead of the label's and the entry's";
  }
  return done("FAIL: " + last);
}
