/*
 * Starts the target app, tells what the X server permits, passes watch and presence calls on and
 * collects the names of the user and machine. X11Host::open ties most of it together: it makes the
 * platform, spawns the program and then asks the platform's window list until a window of the
 * target shows up.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "control/x11/x11.hpp"
#include "control/x11/xerrors.hpp"

extern char** environ;

namespace tovelo_control::x11 {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // Runs of white space give no empty words: " ab  cd " yields "ab" and "cd". The casts are needed
  // because isspace is undefined for negative values, which UTF-8 bytes can be in a signed char.
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Starts the program without a shell and without waiting for it; a thread reaps it when it ends.
session::VoidResult spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no program to open the page with"));
  std::vector<char*> args;
  // The pointers lead into argv, which outlives the call, and the list must end with a null.
  // posix_spawn does not search PATH, so the first entry has to be a path.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the program from this process's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("could not run open: " + std::string(std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace

session::Result<std::unique_ptr<session::Platform>> X11Host::open(const std::optional<std::string>& page) {
  auto argv = command_(page);
  if (!argv) return std::unexpected(argv.error());
  // Made before the program starts, so that a missing display or XTest fails without leaving an
  // app running.
  auto platform = make_platform(target_);
  if (!platform) return platform;
  if (auto started = spawn(*argv); !started) return std::unexpected(started.error());
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 8s) {
    auto windows = (*platform)->windows();
    if (!windows) return std::unexpected(windows.error());
    for (const auto& w : *windows) {
      // Docks are on another layer and do not count. The pause gives the new window time to draw
      // before the first picture.
      if (w.controlled && w.layer == 0) {
        std::this_thread::sleep_for(800ms);
        return platform;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::unexpected(target_.name + " did not open");
}

session::System::Permissions X11System::permissions() {
  // Screen pictures need the display; input and the watch need XTest and XInput 2 on it.
  Permissions p;
  Display* d = open_own_display();
  if (!d) return p;
  p.screen = true;
  // The first four only receive numbers that are not used; major and minor carry the XInput
  // version asked for, 2.0.
  int a = 0, b = 0, c = 0, e = 0;
  int major = 2, minor = 0;
  p.accessibility = XTestQueryExtension(d, &a, &b, &c, &e) && XQueryExtension(d, "XInputExtension", &a, &b, &c) &&
                    XIQueryVersion(d, &major, &minor) == Success;
  close_own_display(d);
  return p;
}

bool X11System::watch_start() { return watch::start(); }
void X11System::watch_disarm() { watch::disarm(); }
bool X11System::took_over() { return watch::TOOK_OVER.load(); }
void X11System::presence_begin(const session::Rect& bounds, const std::string& label) { presence::begin(bounds, label); }
void X11System::presence_end() { presence::end(); }
privacy::PrivateNames X11System::own_names() { return x11::own_names(); }
void X11System::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

privacy::PrivateNames own_names() {
  privacy::PrivateNames out;
  std::string full;
  std::string account;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with found left null, so both are checked.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    account = found->pw_name ? found->pw_name : "";
    if (found->pw_gecos) {
      const std::string_view gecos(found->pw_gecos);
      // The full name is the part before the first comma: "A B,Room 5" gives "A B". Without a
      // comma find returns npos and the whole field is taken.
      full = std::string(gecos.substr(0, gecos.find(',')));
    }
  }
  out.names = words(full);
  if (!account.empty()) out.names.push_back(account);
  // The zeroed array and the length one short of it keep the name terminated even when it is cut.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) out.names.emplace_back(host);
  if (!words(full).empty()) out.full_name = full;
  return out;
}

}  // namespace tovelo_control::x11
