// A small settings window of our own for the screen-control tests: it fills itself with one
// colour, and appends what it is given to a log file, one line each: "click X Y" for a button
// press and "text T" for the characters typed so far whenever Return is pressed or it closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOG [PAGE]\n", argv[0]);
    return 2;
  }
  std::FILE* log = std::fopen(argv[1], "a");
  if (!log) return 1;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  XColor c{};
  c.red = 200 * 257;
  c.green = 40 * 257;
  c.blue = 40 * 257;
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, screen), &c);
  ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 200, 150, 640, 420, 0, 0, c.pixel);
  XStoreName(d, w, argc > 2 ? argv[2] : "Settings target");
  const long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &close, 1);
  XSelectInput(d, w, KeyPressMask | ButtonPressMask | StructureNotifyMask);
  XMapWindow(d, w);
  std::string typed;
  while (true) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ButtonPress) {
      std::fprintf(log, "click %d %d\n", e.xbutton.x, e.xbutton.y);
      std::fflush(log);
    } else if (e.type == KeyPress) {
      char buf[32];
      KeySym sym = NoSymbol;
      const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      if (sym == XK_Return) {
        std::fprintf(log, "text %s\n", typed.c_str());
        std::fflush(log);
        typed.clear();
      } else if (n > 0) {
        typed.append(buf, static_cast<std::size_t>(n));
        std::fprintf(log, "typed %s\n", typed.c_str());
        std::fflush(log);
      }
    } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == close) {
      break;
    }
  }
  XCloseDisplay(d);
  std::fclose(log);
  return 0;
}
