/*
 * Keeps a list of this layer's connections under a mutex, which one process-wide error handler
 * consults to swallow or forward each error. The handler goes in with the first successful open
 * and stays installed.
 */
#include "control/x11/xerrors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovelo_control::x11 {

namespace {

std::mutex mutex;
std::vector<Display*> own;
XErrorHandler previous = nullptr;
bool installed = false;

int on_error(Display* d, XErrorEvent* e) {
  XErrorHandler forward = nullptr;
  {
    std::lock_guard lock(mutex);
    if (std::find(own.begin(), own.end(), d) != own.end()) return 0;
    forward = previous;
  }
  // Called with the mutex released, so a forwarded handler that opens or closes one of these
  // connections does not deadlock.
  return forward ? forward(d, e) : 0;
}

}  // namespace

Display* open_own_display() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::lock_guard lock(mutex);
  if (!installed) {
    previous = XSetErrorHandler(on_error);
    installed = true;
  }
  own.push_back(d);
  return d;
}

void close_own_display(Display* d) {
  if (!d) return;
  {
    std::lock_guard lock(mutex);
    own.erase(std::remove(own.begin(), own.end(), d), own.end());
  }
  XCloseDisplay(d);
}

}  // namespace tovelo_control::x11
