#pragma once
// X errors on this layer's own connections (a window that went away between two requests) are
// noted and ignored; errors on any other connection go to the handler that was there before.

#include <X11/Xlib.h>

namespace tovelo_control::x11 {

// Opens a connection of this layer's own; nullptr when no display can be reached.
Display* open_own_display();
void close_own_display(Display* d);

}  // namespace tovelo_control::x11
