// Drives one control session against our settings target on a real X server: begin, screenshot
// (the private name on the target hidden), click, type, typing refused in the password field, a
// click from another XTest client, end. Writes the screenshot into ARTIFACTS and prints PASS or the
// first FAIL. With no-bus, the desktop has no accessibility bus: the screenshot fails at once, as
// nothing can be read for names, and typing still goes to the app.
//   drive TARGET LOG ARTIFACTS [no-bus]
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/capture/capture.hpp"
#include "app/core/control/worker.hpp"
#include "common/encoding/base64.hpp"
#include "common/json/writer.hpp"
#include "control/x11/x11.hpp"

// After the project's headers: Xlib's macros (Bool, Status, None) would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace core::control;
namespace x11 = tovelo_control::x11;

[[noreturn]] void fail(const std::string& why) {
  std::printf("FAIL: %s\n", why.c_str());
  std::fflush(stdout);
  std::_Exit(1);
}

struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Done> dones;
};

Done run(Runner& runner, Answers& a, std::uint64_t g, decltype(Step::op) op, const std::string& id) {
  runner.submit(Step{"p1", id, g, std::move(op)});
  std::unique_lock lock(a.mutex);
  std::optional<Done> found;
  a.changed.wait_for(lock, 60s, [&] {
    for (const auto& d : a.dones)
      if (d.request_id == id && !std::holds_alternative<PermissionReport>(d.result)) found = d;
    return found.has_value();
  });
  if (!found) fail("no answer for " + id);
  return *found;
}

std::string text_of(const Done& d) {
  if (const auto* s = std::get_if<Success>(&d.result))
    if (const auto* t = std::get_if<std::string>(&s->value)) return *t;
  if (const auto* f = std::get_if<Failure>(&d.result))
    return std::string(f->kind.word()) + ": " + f->text.value_or("(cancelled)");
  return "<image>";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool wait_for_log(const std::string& path, const std::string& line, std::size_t times = 1) {
  for (int i = 0; i < 100; ++i) {
    if (count_of(slurp(path), line) >= times) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Where the target last logged a widget of its own ("at NAME X Y W H"), in screen points.
tovelo_control::geometry::Rect widget_at(const std::string& log, const std::string& name) {
  if (!wait_for_log(log, "at " + name + " ")) fail("the target did not say where its " + name + " is");
  const std::string text = slurp(log);
  const auto at = text.rfind("at " + name + " ");
  tovelo_control::geometry::Rect r{};
  std::istringstream in(text.substr(at + 4 + name.size()));
  in >> r.x >> r.y >> r.width >> r.height;
  if (!in || r.width <= 0 || r.height <= 0) fail("the target's place of its " + name + " is unreadable");
  return r;
}

// Types the text and Return into the field with the focus; the target logs it.
void type_and_enter(Runner& runner, Answers& answers, const std::string& log, const std::string& text) {
  std::string args;
  tovelo_common::json::ObjectWriter(args).field("text", text).end();
  if (auto d = run(runner, answers, 1, Action{"type", tovelo_common::json::Value::parse(args)}, "type"); text_of(d) != "OK")
    fail("type: " + text_of(d));
  if (auto d = run(runner, answers, 1, Action{"key", tovelo_common::json::Value::parse(R"({"text":"Return"})")}, "key");
      text_of(d) != "OK")
    fail("key: " + text_of(d));
  if (!wait_for_log(log, "text " + text + "\n")) fail("the target did not log the typed text:\n" + slurp(log));
}

// The arguments of a click into the middle of a widget.
tovelo_common::json::Value middle_of(const tovelo_control::geometry::Rect& at) {
  return tovelo_common::json::Value::parse("{\"coordinate\":[" + std::to_string(static_cast<int>(at.x + at.width / 2)) + "," +
                                           std::to_string(static_cast<int>(at.y + at.height / 2)) + "]}");
}

// Another app's window (this program is not the target), in front of the target's lower right.
::Window other_window(Display* d, int x, int y) {
  XColor c{};
  c.blue = 220 * 257;
  c.green = 60 * 257;
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 300, 200, 0, 0, c.pixel);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = 300;
  hints.height = 200;
  XSetWMNormalHints(d, w, &hints);
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(d, w, "Other app");
  XMapRaised(d, w);
  XSync(d, False);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "no-bus")) {
    std::fprintf(stderr, "usage: %s TARGET LOG ARTIFACTS [no-bus]\n", argv[0]);
    return 2;
  }
  const std::string target = argv[1], log = argv[2], artifacts = argv[3];
  const bool no_bus = argc == 5;
  alarm(no_bus ? 60 : 100);
  x11::TargetApp app{"System Settings", {target}};
  auto host = std::make_shared<x11::X11Host>(app, [&](const std::optional<std::string>& page) {
    return tovelo_control::session::Result<std::vector<std::string>>(std::vector<std::string>{target, log, page.value_or("")});
  });
  Answers answers;
  ControlRunner runner(
      std::make_shared<std::atomic<std::uint64_t>>(0),
      [&](Done d) {
        std::lock_guard lock(answers.mutex);
        answers.dones.push_back(std::move(d));
        answers.changed.notify_all();
      },
      // The private names known to the privacy filter: the one the target shows.
      [] { return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"Jane Doe"}); }, host,
      std::make_shared<x11::X11System>());

  if (auto d = run(runner, answers, 1, Begin{"network", "Tovelo is setting up the network"}, "begin"); text_of(d) != "OK")
    fail("begin: " + text_of(d));
  if (no_bus) {
    const auto asked = std::chrono::steady_clock::now();
    if (auto d = run(runner, answers, 1, Screenshot{}, "shot"); text_of(d) != "failed: Accessibility gave no app to read")
      fail("screenshot without an accessibility bus: " + text_of(d));
    if (std::chrono::steady_clock::now() - asked > 5s) fail("the screenshot without an accessibility bus took more than 5 s");
    // The focused field cannot be read: typing goes to the app (the entry has the focus first).
    type_and_enter(runner, answers, log, "Hi");
    if (auto d = run(runner, answers, 1, End{}, "end"); text_of(d) != "OK") fail("end: " + text_of(d));
    std::printf("PASS: control without an accessibility bus\n");
    std::fflush(stdout);
    std::_Exit(0);
  }

  // What the user sees while the app works: the halo and the label over the screen, kept as an artifact.
  std::this_thread::sleep_for(500ms);
  {
    Display* look = XOpenDisplay(nullptr);
    const int w = DisplayWidth(look, DefaultScreen(look)), h = DisplayHeight(look, DefaultScreen(look));
    XImage* img = XGetImage(look, DefaultRootWindow(look), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    auto seen = tovelo_control::picture::Picture::black(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        std::uint8_t* o = seen.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        o[0] = static_cast<std::uint8_t>(px >> 16);
        o[1] = static_cast<std::uint8_t>(px >> 8);
        o[2] = static_cast<std::uint8_t>(px);
      }
    XDestroyImage(img);
    XCloseDisplay(look);
    if (seen.pixels[1] < 100) fail("no halo along the screen's edge");
    if (auto png = seen.to_png()) {
      std::ofstream out(artifacts + "/control-presence.png", std::ios::binary);
      out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
  }

  // Where the target is, by our own platform's window list.
  auto platform = x11::make_platform(app);
  if (!platform) fail(platform.error());
  auto windows = (*platform)->windows();
  if (!windows) fail(windows.error());
  std::optional<tovelo_control::geometry::Rect> tb;
  for (const auto& w : *windows)
    if (w.controlled) tb = w.bounds;
  if (!tb) fail("the target is not listed");
  Display* own = XOpenDisplay(nullptr);
  const int ox = static_cast<int>(tb->x + tb->width - 200), oy = static_cast<int>(tb->y + tb->height - 120);
  other_window(own, ox, oy);
  std::this_thread::sleep_for(700ms);
  windows = (*platform)->windows();
  tovelo_control::geometry::Rect ob{};
  for (const auto& w : *windows)
    if (!w.controlled && w.owner_pid == getpid()) ob = w.bounds;
  if (ob.width == 0) fail("the other window is not listed");
  const auto label = widget_at(log, "label"), entry = widget_at(log, "entry"), secret = widget_at(log, "secret");

  // The target joins the accessibility bus soon after its window shows: on a loaded machine a first
  // screenshot may come before it (and fails, as nothing could be read for names).
  Done shot = run(runner, answers, 1, Screenshot{}, "shot");
  for (int i = 0; i < 10 && text_of(shot) == "failed: Accessibility gave no app to read"; ++i) {
    std::this_thread::sleep_for(500ms);
    shot = run(runner, answers, 1, Screenshot{}, "shot-" + std::to_string(i));
  }
  const auto* s = std::get_if<Success>(&shot.result);
  const auto* pic = s ? std::get_if<Picture>(&s->value) : nullptr;
  if (!pic) fail("screenshot: " + text_of(shot));
  auto bytes = tovelo_common::encoding::base64_decode(pic->png_base64);
  if (!bytes) fail("the screenshot is not base64");
  {
    std::ofstream out(artifacts + "/control-screenshot.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  auto decoded = tovelo_control::picture::Picture::from_png(*bytes);
  if (!decoded) fail(decoded.error());
  // Every pixel outside the target's visible part (its frame included) and of the label with the
  // private name is black; most others inside it are the target's red.
  std::size_t red = 0, wrong = 0, shown = 0;
  for (std::uint32_t y = 0; y < decoded->height; ++y) {
    for (std::uint32_t x = 0; x < decoded->width; ++x) {
      const double px = x + 0.5, py = y + 0.5;  // a 1280 × 800 display is sent at its own size
      const std::uint8_t* p = decoded->pixels.data() + (static_cast<std::size_t>(y) * decoded->width + x) * 3;
      if (tb->contains(px, py) && !ob.contains(px, py) && !label.contains(px, py)) {
        ++shown;
        if (p[0] == 200 && p[1] == 40 && p[2] == 40) ++red;
      } else if (p[0] || p[1] || p[2]) {
        ++wrong;
      }
    }
  }
  if (wrong > 0) fail("the screenshot shows " + std::to_string(wrong) + " pixels it should not");
  if (red * 10 < shown * 8) fail("the screenshot shows too little of the target");

  // Click into the plain entry, away from the other window, then type.
  if (auto d = run(runner, answers, 1, Action{"left_click", middle_of(entry)}, "click"); text_of(d) != "OK")
    fail("click: " + text_of(d));
  if (!wait_for_log(log, "click ")) fail("the target saw no click");
  type_and_enter(runner, answers, log, "Hello, wifi");

  // In the password field nothing is typed, not even the first character.
  if (auto d = run(runner, answers, 1, Action{"left_click", middle_of(secret)}, "click-secret"); text_of(d) != "OK")
    fail("click: " + text_of(d));
  if (!wait_for_log(log, "click ", 2)) fail("the target saw no click on its password field");
  if (auto d = run(runner, answers, 1, Action{"type", tovelo_common::json::Value::parse(R"({"text":"abc"})")}, "type-secret");
      text_of(d) != "refused: Typing now would go into a password field: only the user types there. Stop, and tell the "
                    "user what to do.")
    fail("type into the password field: " + text_of(d));
  std::this_thread::sleep_for(500ms);
  if (slurp(log).find("secret changed") != std::string::npos) fail("a character reached the password field");

  // A target that does not answer its accessibility calls holds the screenshot no longer than the
  // search's bound, and nothing of the picture leaves.
  pid_t target_pid = 0;
  for (const auto& w : *windows)
    if (w.controlled) target_pid = w.owner_pid;
  if (target_pid <= 0 || kill(target_pid, SIGSTOP) != 0) fail("the target could not be stopped");
  const auto asked = std::chrono::steady_clock::now();
  const Done hung = run(runner, answers, 1, Screenshot{}, "shot-hung");
  const auto took = std::chrono::steady_clock::now() - asked;
  kill(target_pid, SIGCONT);
  if (text_of(hung) != "failed: Settings has too much to read for names in time")
    fail("screenshot of a target that does not answer: " + text_of(hung));
  if (took > 5s) fail("the screenshot of a target that does not answer took more than 5 s");

  // A click from another XTest client is the user's.
  if (std::system("xdotool mousemove 20 20 click 1") != 0) fail("xdotool did not click");
  std::this_thread::sleep_for(1s);
  if (auto d = run(runner, answers, 1, Screenshot{}, "after"); text_of(d) != "took_over: The user clicked or pressed a key, so Tovelo stopped.")
    fail("after the user's click: " + text_of(d));
  if (auto d = run(runner, answers, 1, End{}, "end"); text_of(d) != "OK") fail("end: " + text_of(d));
  // The user's own pick of a window for an attachment: a click on the target takes its picture.
  std::optional<std::expected<std::optional<core::capture::Capture>, std::string>> picked;
  std::thread picker([&] { picked = core::capture::pick_window(); });
  std::this_thread::sleep_for(700ms);
  const std::string at = "xdotool mousemove " + std::to_string(static_cast<int>(tb->x + 100)) + " " +
                         std::to_string(static_cast<int>(tb->y + 100)) + " click 1";
  if (std::system(at.c_str()) != 0) fail("xdotool did not click");
  picker.join();
  if (!*picked) fail("pick: " + picked->error());
  if (!**picked) fail("the pick took nothing");
  const auto& capture = ***picked;
  auto png = tovelo_common::encoding::base64_decode(capture.data_base64);
  if (!png || png->size() != capture.bytes || capture.mime != "image/png") fail("the pick's answer does not hold its PNG");
  auto window = tovelo_control::picture::Picture::from_png(*png);
  if (!window || window->width != static_cast<std::uint32_t>(tb->width) || window->height != static_cast<std::uint32_t>(tb->height))
    fail("the pick is not the target's window");
  std::printf("PASS: control\n");
  std::fflush(stdout);
  std::_Exit(0);
}
