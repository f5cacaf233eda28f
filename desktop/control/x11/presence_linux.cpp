// The on-screen presence on X11: a glowing frame along the display's edges, a dark label near its
// top and the arrow pointer, as override-redirect windows whose input region is empty (clicks pass
// through). One thread of its own owns their connection; the others only queue work for it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "control/art/art.hpp"
#include "control/x11/x11.hpp"
#include "control/x11/xerrors.hpp"

namespace tovelo_control::x11::presence {

namespace {

using namespace std::chrono_literals;

constexpr int frame = 6;                // the halo's width on screen
constexpr int pointer_size = 30;        // the arrow's square
constexpr auto breath = 1600ms;

// Which fields count depends on the kind: begin reads bounds and label, move reads at, and the
// rest read neither. done may be null; otherwise it is fulfilled once the work has been handled.
struct Work {
  enum class Kind { begin, move, end, hide, show } kind;
  session::Rect bounds;
  std::string label;
  session::Point at;
  std::shared_ptr<std::promise<void>> done;
};

struct Overlay {
  std::vector<::Window> halo;
  ::Window label = None;
  ::Window pointer = None;
  // The arrow's window exists from begin on but is first mapped by move; set_mapped reads this so
  // that showing the overlay again does not bring up an arrow that has no place yet.
  bool pointer_shown = false;
  bool bright = false;
  std::string text;
};

class Presence {
 public:
  void post(Work w) {
    // The first call starts the thread, so a process that never shows the overlay opens no
    // connection for it. Check and start happen under the lock, which keeps two callers from
    // starting two threads.
    std::lock_guard lock(mutex_);
    if (!thread_started_) {
      thread_started_ = true;
      std::thread([this] { run(); }).detach();
    }
    queue_.push_back(std::move(w));
    ready_.notify_one();
  }

 private:
  unsigned long rgb(int r, int g, int b) const {
    // X colours have 16 bits a channel, and 257 maps the ends exactly: 255 * 257 = 65535.
    XColor c{};
    c.red = static_cast<unsigned short>(r * 257);
    c.green = static_cast<unsigned short>(g * 257);
    c.blue = static_cast<unsigned short>(b * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(d_, DefaultColormap(d_, DefaultScreen(d_)), &c);
    return c.pixel;
  }

  ::Window make(int x, int y, int w, int h, unsigned long background) {
    // Override-redirect keeps the window manager from framing or placing the window. It is left
    // unmapped for the caller to show, and the size is at least 1 because X refuses a window of
    // size 0.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = background;
    a.event_mask = ExposureMask;
    ::Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(std::max(w, 1)),
                                 static_cast<unsigned>(std::max(h, 1)), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    // Marks the window so that X11Platform::windows() leaves it out. Xlib reads format 32 data as
    // longs, so the value must be a long and not a 32-bit integer.
    const unsigned long one = 1;
    XChangeProperty(d_, win, overlay_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
    // An empty input region: every click reaches the window beneath.
    XShapeCombineRectangles(d_, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    return win;
  }

  void close() {
    if (!overlay_up_) return;
    for (::Window w : o_.halo) XDestroyWindow(d_, w);
    if (o_.label) XDestroyWindow(d_, o_.label);
    if (o_.pointer) XDestroyWindow(d_, o_.pointer);
    // The reset also clears pointer_shown and bright, so the next overlay starts without an arrow
    // and at the same point of the breath.
    o_ = Overlay{};
    overlay_up_ = false;
    XSync(d_, False);
  }

  void begin(const session::Rect& r, const std::string& text) {
    // A second begin replaces the overlay; without this the old windows would stay on screen with
    // nothing left to destroy them.
    close();
    const int x = static_cast<int>(r.x), y = static_cast<int>(r.y), w = static_cast<int>(r.width),
              h = static_cast<int>(r.height);
    const unsigned long accent = rgb(art::accent_red, art::accent_green, art::accent_blue);
    // Four bars, top, bottom, left and right, that overlap in the corners. On a display at x 1920
    // with width 1280 the right bar starts at 1920 + 1280 - 6 = 3194.
    o_.halo = {make(x, y, w, frame, accent), make(x, y + h - frame, w, frame, accent), make(x, y, frame, h, accent),
               make(x + w - frame, y, frame, h, accent)};
    o_.text = text;
    // Allows 6 pixels for each byte of text and 24 on either side, where draw_label starts: 7
    // bytes give 90.
    const int lw = static_cast<int>(text.size()) * 6 + 48, lh = 13 + 20;
    o_.label = make(x + (w - lw) / 2, y + 44, lw, lh, rgb(8, 69, 51));
    o_.pointer = make(0, 0, pointer_size, pointer_size, accent);
    shape_pointer();
    for (::Window win : o_.halo) XMapRaised(d_, win);
    XMapRaised(d_, o_.label);
    overlay_up_ = true;
    XSync(d_, False);
  }

  // The arrow's outline as the pointer window's shape, from the art's coverage.
  void shape_pointer() {
    // A shape is on or off for each pixel, so pixels at least half covered are kept, each as a 1x1
    // rectangle. The coverage is the fourth byte: for x 2, y 1 it is at (30 + 2) * 4 + 3 = 131.
    const auto pixels = art::pointer(pointer_size);
    std::vector<XRectangle> rects;
    for (int y = 0; y < pointer_size; ++y)
      for (int x = 0; x < pointer_size; ++x)
        if (pixels[(static_cast<std::size_t>(y) * pointer_size + x) * 4 + 3] >= 128)
          rects.push_back(XRectangle{static_cast<short>(x), static_cast<short>(y), 1, 1});
    XShapeCombineRectangles(d_, o_.pointer, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                            Unsorted);
  }

  // The server need not keep what was drawn in a window, so run calls this for each Expose of the
  // label, the first one included.
  void draw_label() {
    if (!overlay_up_ || !o_.label) return;
    GC gc = XCreateGC(d_, o_.label, 0, nullptr);
    XSetForeground(d_, gc, WhitePixel(d_, DefaultScreen(d_)));
    XDrawString(d_, o_.label, gc, 24, 23, o_.text.data(), static_cast<int>(o_.text.size()));
    XFreeGC(d_, gc);
  }

  void move(session::Point p) {
    if (!overlay_up_) return;
    XMoveWindow(d_, o_.pointer, static_cast<int>(p.x), static_cast<int>(p.y));
    if (!o_.pointer_shown) {
      XMapRaised(d_, o_.pointer);
      o_.pointer_shown = true;
    }
    XSync(d_, False);
  }

  void set_mapped(bool mapped) {
    if (!overlay_up_) return;
    std::vector<::Window> all = o_.halo;
    all.push_back(o_.label);
    if (o_.pointer_shown) all.push_back(o_.pointer);
    for (::Window w : all) mapped ? (void)XMapRaised(d_, w) : (void)XUnmapWindow(d_, w);
    XSync(d_, False);
    if (!mapped) std::this_thread::sleep_for(30ms);  // let the server repaint what lay beneath
  }

  void breathe() {
    if (!overlay_up_) return;
    o_.bright = !o_.bright;
    const unsigned long c = o_.bright ? rgb(art::accent_red, art::accent_green, art::accent_blue) : rgb(40, 114, 92);
    for (::Window w : o_.halo) {
      // A new background does not repaint by itself; the clear fills the bar with it.
      XSetWindowBackground(d_, w, c);
      XClearWindow(d_, w);
    }
    XFlush(d_);
  }

  void run() {
    d_ = open_own_display();
    if (d_) overlay_ = XInternAtom(d_, overlay_property, False);
    auto next_breath = std::chrono::steady_clock::now() + breath;
    while (true) {
      std::deque<Work> work;
      {
        std::unique_lock lock(mutex_);
        // The time-out lets the loop serve Expose events and the breath while no work comes. The
        // queue is swapped out so that callers of post do not wait for the drawing.
        ready_.wait_for(lock, 100ms, [&] { return !queue_.empty(); });
        work.swap(queue_);
      }
      for (Work& w : work) {
        if (d_) {
          switch (w.kind) {
            case Work::Kind::begin: begin(w.bounds, w.label); break;
            case Work::Kind::move: move(w.at); break;
            case Work::Kind::end: close(); break;
            case Work::Kind::hide: set_mapped(false); break;
            case Work::Kind::show: set_mapped(true); break;
          }
        }
        // Fulfilled even when no display could be opened, so that hidden_while goes on at once
        // instead of waiting out its limit.
        if (w.done) w.done->set_value();
      }
      if (!d_) continue;
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == Expose && e.xexpose.window == o_.label) draw_label();
      }
      if (std::chrono::steady_clock::now() >= next_breath) {
        breathe();
        // Adding to the planned time instead of the current one keeps the rhythm from drifting by
        // the loop's delays.
        next_breath += breath;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> queue_;
  bool thread_started_ = false;
  // Touched only by the presence thread.
  Display* d_ = nullptr;
  Atom overlay_ = None;
  Overlay o_;
  bool overlay_up_ = false;
};

Presence& the() {
  static Presence* p = new Presence();  // lives as long as the process; its thread never ends
  return *p;
}

}  // namespace

void begin(const session::Rect& bounds, const std::string& label) { the().post({Work::Kind::begin, bounds, label, {}, nullptr}); }
void move_pointer(session::Point at) { the().post({Work::Kind::move, {}, {}, at, nullptr}); }
void end() { the().post({Work::Kind::end, {}, {}, {}, nullptr}); }

void hidden_while(const std::function<void()>& capture) {
  // The promises are shared because the wait is capped at two seconds: the presence thread may
  // fulfil one after this function has returned. The hide is queued behind earlier work, so a
  // begin or move already posted is drawn first and then hidden with the rest.
  auto hidden = std::make_shared<std::promise<void>>();
  auto shown = std::make_shared<std::promise<void>>();
  auto h = hidden->get_future();
  the().post({Work::Kind::hide, {}, {}, {}, hidden});
  h.wait_for(2s);
  capture();
  auto s = shown->get_future();
  the().post({Work::Kind::show, {}, {}, {}, shown});
  s.wait_for(2s);
}

}  // namespace tovelo_control::x11::presence
