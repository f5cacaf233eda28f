/*
 * Lets the user click a window on the screen and gives back a picture of it. pick_window holds the
 * pointer and keyboard on a display connection of its own until a click, Escape or the time limit;
 * a left click goes through top_level to the outermost window, and grab copies that area from the
 * root window. An empty optional means nothing was picked, while an error means the pointer or the
 * picture could not be had.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

#include "control/x11/x11.hpp"
#include "control/x11/xerrors.hpp"

namespace tovelo_control::x11 {

namespace {

// The top-level window (the window manager's frame) that holds `w`.
::Window top_level(Display* d, ::Window w) {
  // The bound keeps the climb finite though the tree may change between queries; after 32 steps
  // the window reached so far is used.
  for (int depth = 0; depth < 32; ++depth) {
    ::Window r = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &r, &parent, &children, &n)) return None;
    if (children) XFree(children);
    if (parent == r || parent == None) return w;
    w = parent;
  }
  return w;
}

session::Result<picture::Picture> grab(Display* d, ::Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return std::unexpected(std::string("the window went away"));
  // Clips the window, border included, to the screen, because XGetImage fails for a rectangle that
  // reaches outside the root. A borderless window 200 wide at x -50 gives x0 0 and x1 150.
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
  const int x1 = std::min(a.x + a.width + 2 * a.border_width, sw), y1 = std::min(a.y + a.height + 2 * a.border_width, sh);
  if (x1 <= x0 || y1 <= y0) return std::unexpected(std::string("the window is not on the screen"));
  XImage* img = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                          AllPlanes, ZPixmap);
  if (!img) return std::unexpected(std::string("X captured nothing"));
  auto p = picture::Picture::black(static_cast<std::uint32_t>(img->width), static_cast<std::uint32_t>(img->height));
  std::uint8_t* out = p.pixels.data();
  for (int y = 0; y < img->height; ++y) {
    for (int x = 0; x < img->width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      // Scales a colour field of whatever width to 0..255. For mask 0xf800 the shift is 11 and the
      // range 31, so a raw 16 becomes 16 * 255 / 31 = 131.
      const auto channel = [px](unsigned long mask) -> std::uint8_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        return static_cast<std::uint8_t>(((px & mask) >> shift) * 255 / (mask >> shift));
      };
      *out++ = channel(img->red_mask);
      *out++ = channel(img->green_mask);
      *out++ = channel(img->blue_mask);
    }
  }
  XDestroyImage(img);
  return p;
}

}  // namespace

session::Result<std::optional<picture::Picture>> pick_window(std::chrono::seconds limit) {
  Display* d = open_own_display();
  if (!d) return std::unexpected(std::string("no X display could be opened"));
  const ::Window root = DefaultRootWindow(d);
  Cursor cross = XCreateFontCursor(d, XC_crosshair);
  // Stays an empty success when Escape, another button, a click on the bare root or the time limit
  // ends the wait.
  session::Result<std::optional<picture::Picture>> answer = std::optional<picture::Picture>{};
  const int pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, cross, CurrentTime);
  if (pointer != GrabSuccess) {
    answer = std::unexpected(std::string("could not take the pointer to pick a window"));
  } else {
    XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d, False);
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    bool over = false;
    while (!over && std::chrono::steady_clock::now() < end) {
      // Xlib may already hold events it has read from the socket, which poll would not report, so
      // its queue is asked first. The 200 ms cap lets the loop look at the time limit again.
      if (!XPending(d)) {
        poll(&fd, 1, 200);
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_Escape) {
        over = true;
      } else if (e.type == ButtonPress) {
        over = true;
        if (e.xbutton.button == Button1 && e.xbutton.subwindow != None) {
          XUngrabPointer(d, CurrentTime);
          XUngrabKeyboard(d, CurrentTime);
          XSync(d, False);
          auto picture = grab(d, top_level(d, e.xbutton.subwindow));
          answer = picture ? session::Result<std::optional<picture::Picture>>(std::move(*picture))
                           : std::unexpected(picture.error());
        }
      }
    }
    XUngrabPointer(d, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
  }
  XFreeCursor(d, cross);
  close_own_display(d);
  return answer;
}

}  // namespace tovelo_control::x11
