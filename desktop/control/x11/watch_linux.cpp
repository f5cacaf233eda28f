// The takeover watch: XInput 2 raw presses on the root window, read on a connection of the watch's
// own. X events carry no user data, so a press is the app's own only when it came from an XTest
// device and matches one this layer has just posted; any other press is the user's.
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "control/x11/x11.hpp"
#include "control/x11/xerrors.hpp"

namespace tovelo_control::x11::watch {

// One detached thread reads raw presses and compares them with the notes queued by note_own_press;
// while ARMED is set, the first press that is neither a scroll nor matched by a note sets
// TOOK_OVER and ends the presence. After disarm the thread keeps running and still uses up notes,
// but reports nothing. The flags are atomic and the queue has a mutex because callers and the
// thread share them.
std::atomic<bool> ARMED{false};
std::atomic<bool> TOOK_OVER{false};

namespace {

constexpr auto own_press_life = std::chrono::seconds(3);

struct OwnPress {
  bool button;
  unsigned detail;
  std::chrono::steady_clock::time_point at;
};
std::mutex own_mutex;
std::deque<OwnPress> own_presses;

void tap_thread(std::promise<bool> report) {
  Display* d = open_own_display();
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!d || !XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(d, &major, &minor) != Success) {
    if (d) close_own_display(d);
    report.set_value(false);
    return;
  }
  std::vector<int> xtest_devices;
  int n = 0;
  if (XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n)) {
    for (int i = 0; i < n; ++i)
      if (std::string_view(info[i].name).find("XTEST") != std::string_view::npos) xtest_devices.push_back(info[i].deviceid);
    XIFreeDeviceInfo(info);
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawKeyPress);
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  // The round trip makes the server handle the selection before success is reported, so presses
  // made after start returns are not missed.
  XSync(d, False);
  report.set_value(true);
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (true) {
    // Events may already sit in Xlib's own queue, where poll on the socket would not see them, so
    // the queue is asked first.
    if (!XPending(d)) {
      poll(&fd, 1, 500);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
    // This points into the cookie's data, so the needed values are copied out before
    // XFreeEventData.
    const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
    const bool button = e.xcookie.evtype == XI_RawButtonPress;
    const auto detail = static_cast<unsigned>(raw->detail);
    const bool from_xtest = std::find(xtest_devices.begin(), xtest_devices.end(), raw->sourceid) != xtest_devices.end();
    XFreeEventData(d, &e.xcookie);
    // Scrolling never counts as taking over.
    if (button && detail >= 4 && detail <= 7) continue;
    // The device test comes first, so a press from a real device with the same detail leaves the
    // note for the posted one.
    if (from_xtest && take_own_press(button, detail)) continue;
    if (ARMED.load() && !TOOK_OVER.exchange(true)) presence::end();
  }
}

std::once_flag started;
bool start_result = false;

}  // namespace

// Call this before posting the press, or the thread may see the press first and take it for the
// user's.
void note_own_press(bool button, unsigned detail) {
  std::lock_guard lock(own_mutex);
  const auto now = std::chrono::steady_clock::now();
  while (!own_presses.empty() && now - own_presses.front().at > own_press_life) own_presses.pop_front();
  own_presses.push_back({button, detail, now});
}

bool take_own_press(bool button, unsigned detail) {
  std::lock_guard lock(own_mutex);
  const auto now = std::chrono::steady_clock::now();
  for (auto it = own_presses.begin(); it != own_presses.end(); ++it) {
    // A note made 2 s ago can still match; one made 4 s ago is passed over and left for
    // note_own_press to drop.
    if (now - it->at > own_press_life) continue;
    if (it->button == button && it->detail == detail) {
      own_presses.erase(it);
      return true;
    }
  }
  return false;
}

bool start() {
  // The thread is tried once per process: if it reports failure, later calls return false without
  // another attempt.
  std::call_once(started, [] {
    std::promise<bool> report;
    auto answer = report.get_future();
    std::thread(tap_thread, std::move(report)).detach();
    start_result = answer.get();
  });
  if (!start_result) return false;
  // Cleared before arming, since in the other order a press between the two stores would be
  // recorded and then wiped.
  TOOK_OVER.store(false);
  ARMED.store(true);
  return true;
}

void disarm() { ARMED.store(false); }

}  // namespace tovelo_control::x11::watch
