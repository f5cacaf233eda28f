#pragma once
// An X image as an RGB picture: the common 32-bit layout read directly, any other through its masks.

#include <X11/Xlib.h>

#include "control/picture/picture.hpp"

namespace tovelo_control::x11 {

picture::Picture to_picture(XImage* img);

}  // namespace tovelo_control::x11
