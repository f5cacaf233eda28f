/*
 * Carries out a control session on X: it lists windows and displays, takes pictures, tells where
 * the focus is and injects input through XTest. What it knows of a window comes mostly from
 * properties read by cardinal_list, and a process counts as controlled when the path of its
 * executable starts with one of the target's prefixes. Input goes from post to the post_one
 * overload for its event, which builds on motion, button and press_key; presses are noted with the
 * watch before they are sent. make_platform opens the connection and the platform's destructor
 * closes it.
 */
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <thread>

#include "common/text/utf8.hpp"
#include "control/x11/atspi.hpp"
#include "control/x11/x11.hpp"
#include "control/x11/xerrors.hpp"
#include "control/x11/ximage.hpp"

namespace tovelo_control::x11 {

namespace {

using session::Point;
using session::Rect;
using session::Window;
template <class T>
using Result = session::Result<T>;

// Gives nullopt when the property is missing, of another type or cannot be read, but an empty
// vector when it exists without items, so callers test for both. Xlib hands format 32 items over
// as longs, also where a long has 64 bits, hence the element type. The length limit counts 32-bit
// items, so at most 65536 are read.
std::optional<std::vector<unsigned long>> cardinal_list(Display* d, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) != Success ||
      actual != type || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::vector<unsigned long> out(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  XFree(data);
  return out;
}

// X key syms for the virtual key codes of the key table.
KeySym keysym_of(std::uint16_t code) {
  switch (code) {
    case 36: return XK_Return;
    case 48: return XK_Tab;
    case 53: return XK_Escape;
    case 49: return XK_space;
    case 51: return XK_BackSpace;
    case 117: return XK_Delete;
    case 126: return XK_Up;
    case 125: return XK_Down;
    case 123: return XK_Left;
    case 124: return XK_Right;
    case 116: return XK_Page_Up;
    case 121: return XK_Page_Down;
    case 115: return XK_Home;
    case 119: return XK_End;
    default: break;
  }
  // Asks Key for the code of each letter until one matches. The key syms a to z follow one
  // another, so 'c' gives XK_a + 2. A code that matches nothing ends as NoSymbol, which post_one
  // reports as a failure.
  for (char c = 'a'; c <= 'z'; ++c)
    if (keys::Key{keys::Key::Named::Letter, c}.code() == code) return XK_a + (c - 'a');
  return NoSymbol;
}

}  // namespace

// Judges a process by the file it runs, read from its /proc link. A process that has ended, or
// whose link cannot be read, does not belong to the target.
bool belongs_to(std::int32_t pid, const TargetApp& target) {
  if (pid <= 0) return false;
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long path without an error and adds no terminator, so a full buffer counts as
  // a failure and the view takes its length from n.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return false;
  const std::string_view path(buf, static_cast<std::size_t>(n));
  for (const auto& prefix : target.path_prefixes)
    if (path.starts_with(prefix)) return true;
  return false;
}

class X11Platform final : public session::Platform {
 public:
  X11Platform(Display* d, TargetApp target) : d_(d), target_(std::move(target)), root_(DefaultRootWindow(d)) {
    // With False the atoms are created when the server does not have them yet, so a lookup on a
    // desktop that never sets these properties just finds nothing.
    stacking_ = XInternAtom(d_, "_NET_CLIENT_LIST_STACKING", False);
    pid_atom_ = XInternAtom(d_, "_NET_WM_PID", False);
    opacity_ = XInternAtom(d_, "_NET_WM_WINDOW_OPACITY", False);
    type_atom_ = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
    dock_ = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    desktop_ = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    overlay_ = XInternAtom(d_, presence::overlay_property, False);
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
  }
  ~X11Platform() override { close_own_display(d_); }

  // A point outside every display falls back to the first, which is the primary one if the server
  // names one. displays() never comes back empty, so front() is valid.
  Rect display_at(Point p) override {
    const auto all = displays();
    for (const auto& r : all)
      if (r.contains(p.x, p.y)) return r;
    return all.front();
  }

  void show_pointer(Point p) override { presence::move_pointer(p); }

  // Without an accessibility bus, or with the app not on it, nothing can be read for names: that
  // fails ("Accessibility gave no app to read"), so no screenshot leaves unread.
  Result<std::vector<Rect>> private_areas(const std::vector<Window>& windows, const privacy::PrivateNames& names) override {
    tree_.forget();
    auto areas = privacy::find_private_areas(tree_, windows, names, [] { return std::chrono::steady_clock::now(); });
    // An answer that did not come in time may have held a name.
    if (areas && tree_.timed_out()) areas = std::unexpected(std::string("Settings has too much to read for names in time"));
    tree_.forget();
    return areas;
  }

  // The sync waits until the server has taken the requests, so the input is injected before the
  // caller goes on. Pointer events report success without a check; false comes from a key or
  // character for which no key code was found.
  session::VoidResult post(const session::InputEvent& event) override {
    bool ok = std::visit([&](const auto& e) { return post_one(e); }, event);
    XSync(d_, False);
    if (!ok) return std::unexpected(std::string("X made no input event"));
    return {};
  }

  // Prefers the window manager's active window and asks for the X input focus only when that
  // property is missing, empty or None. PointerRoot is a special value and no window, so the climb
  // skips it. Without a window that names a process the answer is Elsewhere.
  session::Focus focus() override {
    ::Window w = None;
    if (auto active = cardinal_list(d_, root_, active_, XA_WINDOW); active && !active->empty()) w = (*active)[0];
    if (w == None) {
      int revert = 0;
      XGetInputFocus(d_, &w, &revert);
    }
    // Up to the window that names its process.
    for (int depth = 0; w != None && w != PointerRoot && depth < 32; ++depth) {
      if (auto pid = cardinal_list(d_, w, pid_atom_, XA_CARDINAL); pid && !pid->empty()) {
        const auto owner = static_cast<std::int32_t>((*pid)[0]);
        if (!controlled(owner)) return session::Focus::Elsewhere;
        // A focused element that cannot be read leaves the answer at the app.
        return tree_.focus_is_password(owner).value_or(false) ? session::Focus::Secure : session::Focus::InApp;
      }
      ::Window root_return = None, parent = None, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &root_return, &parent, &children, &n)) break;
      if (children) XFree(children);
      if (parent == root_return) break;
      w = parent;
    }
    return session::Focus::Elsewhere;
  }

  void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

  Result<Point> cursor() override {
    ::Window r, c;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    // False here means the pointer is on another screen of the display, where rx and ry would not
    // fit this root.
    if (!XQueryPointer(d_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask)) return std::unexpected(std::string("X gave no pointer"));
    return Point{static_cast<double>(rx), static_cast<double>(ry)};
  }

  Result<picture::Picture> capture(const Rect& display) override {
    const auto all = displays();
    // The rectangle must equal a current display exactly: displays can change after the caller
    // asked for them, and XGetImage fails for an area outside the root.
    if (std::find(all.begin(), all.end(), display) == all.end()) return std::unexpected(std::string("the display is gone"));
    XImage* img = nullptr;
    // Keeps the halo, label and arrow out of the picture. The lambda runs on this thread before
    // hidden_while returns, so img is set by the check below.
    presence::hidden_while([&] {
      img = XGetImage(d_, root_, static_cast<int>(display.x), static_cast<int>(display.y),
                      static_cast<unsigned>(display.width), static_cast<unsigned>(display.height), AllPlanes, ZPixmap);
    });
    if (!img) return std::unexpected(std::string("X captured nothing"));
    picture::Picture p = to_picture(img);
    XDestroyImage(img);
    return p;
  }

  Result<std::vector<Window>> windows() override {
    std::vector<::Window> order;  // front-most first
    // The property lists windows from bottom to top, and so does XQueryTree for the root's
    // children, so both branches walk backwards to get the front-most first.
    if (auto list = cardinal_list(d_, root_, stacking_, XA_WINDOW)) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) order.push_back(*it);
    } else {
      ::Window r = None, parent = None, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, root_, &r, &parent, &children, &n)) return std::unexpected(std::string("X gave no window list"));
      for (unsigned int i = n; i > 0; --i) order.push_back(children[i - 1]);
      if (children) XFree(children);
    }
    std::vector<Window> out;
    for (::Window w : order) {
      XWindowAttributes a;
      // A window may close between the listing and this call, so a failed query only skips it.
      // Unmapped and input-only windows show nothing and are left out too.
      if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
      // Windows that carry this property are the presence's own halo, label and arrow. Its being
      // there is enough; the value is not looked at.
      if (auto mark = cardinal_list(d_, w, overlay_, XA_CARDINAL)) continue;
      if (auto type = cardinal_list(d_, w, type_atom_, XA_ATOM); type && !type->empty() && (*type)[0] == desktop_) continue;
      Window win;
      // The window manager's frame around it belongs to the window: its title bar covers what lies beneath.
      auto bounds = frame_bounds(w, a);
      if (!bounds) continue;
      win.bounds = *bounds;
      // Opacity is a 32-bit fraction of full: 0x80000000 gives about 0.5. The mask keeps the low
      // 32 bits, since the item arrives in a long that can be wider.
      if (auto op = cardinal_list(d_, w, opacity_, XA_CARDINAL); op && !op->empty())
        win.alpha = static_cast<double>((*op)[0] & 0xffffffffUL) / 0xffffffffUL;
      // X11Host::open accepts only a window on layer 0 as the app's, so a dock does not end its
      // wait.
      if (auto type = cardinal_list(d_, w, type_atom_, XA_ATOM); type && !type->empty() && (*type)[0] == dock_) win.layer = 20;
      if (auto pid = cardinal_list(d_, w, pid_atom_, XA_CARDINAL); pid && !pid->empty())
        win.owner_pid = static_cast<std::int32_t>((*pid)[0]);
      win.controlled = controlled(win.owner_pid);
      out.push_back(win);
    }
    return out;
  }

 private:
  // Both answers are kept for the life of the platform, so windows(), which asks for each window
  // it lists, reads the /proc link once per process.
  bool controlled(std::int32_t pid) {
    if (pid <= 0) return false;
    auto it = pid_cache_.find(pid);
    if (it != pid_cache_.end()) return it->second;
    const bool yes = belongs_to(pid, target_);
    pid_cache_[pid] = yes;
    return yes;
  }

  // Climbs to the ancestor directly below the root, which is the frame if the window manager added
  // one and the window itself if not. Fails when a window on the way goes away, and windows() then
  // drops the entry.
  std::optional<Rect> frame_bounds(::Window w, const XWindowAttributes& a) {
    ::Window top = w;
    for (int depth = 0; depth < 32; ++depth) {
      ::Window r = None, parent = None, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, top, &r, &parent, &children, &n)) return std::nullopt;
      if (children) XFree(children);
      if (parent == r || parent == None) break;
      top = parent;
    }
    XWindowAttributes fa = a;
    if (top != w && !XGetWindowAttributes(d_, top, &fa)) return std::nullopt;
    int x = 0, y = 0;
    ::Window child = None;
    // The translated point is the corner inside the border, so the border is taken off the
    // position and added twice to the size. An inner corner at 102,52 with border 2 and width 800
    // gives x 100, y 50 and width 804.
    if (!XTranslateCoordinates(d_, top, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{static_cast<double>(x - fa.border_width), static_cast<double>(y - fa.border_width),
                static_cast<double>(fa.width + 2 * fa.border_width), static_cast<double>(fa.height + 2 * fa.border_width)};
  }

  // The primary monitor goes to the front and the others keep the server's order. When no monitor
  // is reported, the whole screen stands in as one display, so the list has at least one entry.
  std::vector<Rect> displays() {
    std::vector<Rect> out;
    int n = 0;
    if (XRRMonitorInfo* m = XRRGetMonitors(d_, root_, True, &n)) {
      for (int i = 0; i < n; ++i) {
        Rect r{static_cast<double>(m[i].x), static_cast<double>(m[i].y), static_cast<double>(m[i].width),
               static_cast<double>(m[i].height)};
        if (m[i].primary) out.insert(out.begin(), r);
        else out.push_back(r);
      }
      XRRFreeMonitors(m);
    }
    if (out.empty())
      out.push_back({0, 0, static_cast<double>(DisplayWidth(d_, DefaultScreen(d_))),
                     static_cast<double>(DisplayHeight(d_, DefaultScreen(d_)))});
    return out;
  }

  // Screen -1 means the one the pointer is on. lround takes 10.5 to 11, where a plain cast would
  // give 10.
  void motion(Point p) { XTestFakeMotionEvent(d_, -1, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)), CurrentTime); }

  KeyCode keycode(KeySym s) { return XKeysymToKeycode(d_, s); }

  // The note comes before the event, so it is already in place when the press reaches the watch.
  // Releases are not noted.
  void press_key(KeyCode k, bool down) {
    if (down) watch::note_own_press(false, k);
    XTestFakeKeyEvent(d_, k, down ? True : False, CurrentTime);
  }

  // Modifier keys around a press; cmd is Control here, where the shortcuts of select-all and find are.
  void modifiers(const keys::Modifiers& m, bool down) {
    // ctrl and cmd share one entry, so an event with both presses Control once. A modifier without
    // a key code on this keyboard is passed over.
    const KeySym syms[] = {m.shift ? KeySym{XK_Shift_L} : KeySym{NoSymbol}, (m.ctrl || m.cmd) ? KeySym{XK_Control_L} : KeySym{NoSymbol},
                           m.alt ? KeySym{XK_Alt_L} : KeySym{NoSymbol}};
    for (KeySym s : syms)
      if (s != NoSymbol)
        if (KeyCode k = keycode(s)) press_key(k, down);
  }

  // X counts the middle button as 2, so the right one is 3.
  static unsigned button_of(session::MouseButton b) { return b == session::MouseButton::Left ? 1 : 3; }

  void button(unsigned b, bool down) {
    if (down) watch::note_own_press(true, b);
    XTestFakeButtonEvent(d_, b, down ? True : False, CurrentTime);
  }

  bool post_one(const session::MoveTo& e) {
    motion(e.at);
    return true;
  }
  bool post_one(const session::DragTo& e) {
    motion(e.at);
    return true;
  }
  bool post_one(const session::ButtonDown& e) {
    motion(e.at);
    // Modifiers go down before the button so that the click carries them; ButtonUp lets go in the
    // opposite order, which keeps them on the release as well.
    modifiers(e.modifiers, true);
    button(button_of(e.button), true);
    return true;
  }
  bool post_one(const session::ButtonUp& e) {
    motion(e.at);
    button(button_of(e.button), false);
    modifiers(e.modifiers, false);
    return true;
  }
  // X has no scroll request: each wheel step is a press and release of a button from 4 to 7. A
  // vertical of -3 clicks button 5 three times, and a count of 0 sends nothing.
  bool post_one(const session::Scroll& e) {
    const auto wheel = [&](int count, unsigned plus, unsigned minus) {
      for (int i = 0; i < std::abs(count); ++i) {
        const unsigned b = count > 0 ? plus : minus;
        button(b, true);
        button(b, false);
      }
    };
    wheel(e.vertical, 4, 5);
    wheel(e.horizontal, 6, 7);
    return true;
  }
  bool post_one(const session::Key& e) {
    const KeySym s = keysym_of(e.code);
    const KeyCode k = s == NoSymbol ? 0 : keycode(s);
    // Checked before the modifiers go down, so a key that cannot be made leaves none of them held.
    if (!k) return false;
    if (e.down) modifiers(e.modifiers, true);
    press_key(k, e.down);
    if (!e.down) modifiers(e.modifiers, false);
    return true;
  }
  bool post_one(const session::Text& e) {
    for (std::size_t i = 0; i < e.text.size();) {
      const auto c = tovelo_common::text::char_at(e.text, i);
      i += c.len;
      // Latin-1 characters have key syms equal to their code points; the others are offset by
      // 0x01000000, so U+20AC becomes 0x010020AC. A failure stops the text there, with the earlier
      // characters already typed.
      const KeySym s = c.cp < 0x100 ? static_cast<KeySym>(c.cp) : static_cast<KeySym>(0x01000000 + c.cp);
      if (!type_keysym(s)) return false;
    }
    return true;
  }

  // Presses the key that makes the sym, with shift when the sym is on its second level; a sym on
  // no key is put on a spare key code for the press and taken off again.
  bool type_keysym(KeySym s) {
    KeyCode k = keycode(s);
    bool shifted = false;
    bool borrowed = false;
    if (k) {
      // For 'A' the first level of the key holds 'a' and the second 'A', so Shift is needed; for
      // 'a' the first level matches and it is not.
      shifted = XkbKeycodeToKeysym(d_, k, 0, 0) != s && XkbKeycodeToKeysym(d_, k, 0, 1) == s;
    } else {
      k = spare_keycode();
      if (!k) return false;
      // Both levels get the sym, so it comes out the same whether or not Shift is held. The sync
      // puts the mapping in force before the press.
      KeySym pair[2] = {s, s};
      XChangeKeyboardMapping(d_, k, 2, pair, 1);
      XSync(d_, False);
      borrowed = true;
    }
    const KeyCode shift = keycode(XK_Shift_L);
    if (shifted && shift) press_key(shift, true);
    press_key(k, true);
    press_key(k, false);
    if (shifted && shift) press_key(shift, false);
    XSync(d_, False);
    if (borrowed) {
      // Let the target read the press before the key code goes back to nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, k, 2, none, 1);
      XSync(d_, False);
    }
    return true;
  }

  // Looks from the highest key code down for one whose levels are all NoSymbol. The map holds
  // `per` syms for each code in turn: with min 8 and per 7, code 10 starts at index 14. X key
  // codes begin at 8, so 0 can stand for none.
  KeyCode spare_keycode() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return 0;
    KeyCode found = 0;
    for (int k = max; k >= min && !found; --k) {
      bool empty = true;
      for (int j = 0; j < per; ++j) empty = empty && map[(k - min) * per + j] == NoSymbol;
      if (empty) found = static_cast<KeyCode>(k);
    }
    XFree(map);
    return found;
  }

  Display* d_;
  TargetApp target_;
  ::Window root_;
  Atom stacking_, pid_atom_, opacity_, type_atom_, dock_, desktop_, overlay_, active_;
  std::unordered_map<std::int32_t, bool> pid_cache_;
  AtspiTree tree_;
};

// The connection passes to the platform on success; without XTest no platform exists to close it,
// so it is closed here.
session::Result<std::unique_ptr<session::Platform>> make_platform(const TargetApp& target) {
  Display* d = open_own_display();
  if (!d) return std::unexpected(std::string("no X display could be opened"));
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    close_own_display(d);
    return std::unexpected(std::string("the X server has no XTest"));
  }
  return std::make_unique<X11Platform>(d, target);
}

}  // namespace tovelo_control::x11
