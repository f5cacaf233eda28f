#pragma once
// The operating-system seam of screen control: one platform object per control session, used
// only by the control worker thread, and the system-wide parts the runner needs around it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "control/geometry/geometry.hpp"
#include "control/keys/keys.hpp"
#include "control/picture/picture.hpp"
#include "control/privacy/privacy.hpp"

namespace tovelo_control::session {

using geometry::Rect;
using geometry::Window;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

enum class MouseButton : std::uint8_t { Left, Right };

struct MoveTo {
  Point at;
  bool operator==(const MoveTo&) const = default;
};
struct DragTo {
  Point at;
  bool operator==(const DragTo&) const = default;
};
struct ButtonDown {
  Point at;
  MouseButton button = MouseButton::Left;
  std::uint8_t clicks = 1;
  keys::Modifiers modifiers;
  bool operator==(const ButtonDown&) const = default;
};
struct ButtonUp {
  Point at;
  MouseButton button = MouseButton::Left;
  std::uint8_t clicks = 1;
  keys::Modifiers modifiers;
  bool operator==(const ButtonUp&) const = default;
};
struct Scroll {
  std::int32_t vertical = 0;
  std::int32_t horizontal = 0;
  bool operator==(const Scroll&) const = default;
};
struct Key {
  std::uint16_t code = 0;
  bool down = true;
  keys::Modifiers modifiers;
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
using InputEvent = std::variant<MoveTo, DragTo, ButtonDown, ButtonUp, Scroll, Key, Text>;

// Where the keyboard is.
enum class Focus : std::uint8_t { InApp, Secure, Elsewhere };

template <class T>
using Result = std::expected<T, std::string>;
using VoidResult = std::expected<void, std::string>;

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Rect display_at(Point p) = 0;
  // Moves the on-screen pointer art there; returns at once.
  virtual void show_pointer(Point p) = 0;
  // Rectangles in screen points that show a private name.
  virtual Result<std::vector<Rect>> private_areas(const std::vector<Window>& windows,
                                                  const privacy::PrivateNames& names) = 0;
  virtual VoidResult post(const InputEvent& event) = 0;
  virtual Focus focus() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  virtual Result<Point> cursor() = 0;
  // The display whose bounds equal `display`, at its full pixel size.
  virtual Result<picture::Picture> capture(const Rect& display) = 0;
  // On-screen windows, front-most first.
  virtual Result<std::vector<Window>> windows() = 0;
};

// What the runner asks of the system besides the platform object: permission checks, the takeover
// watch, the on-screen presence, this user's own names, the clock and plain sleeps.
class System {
 public:
  virtual ~System() = default;
  struct Permissions {
    bool screen = false;
    bool accessibility = false;
    bool operator==(const Permissions&) const = default;
  };
  virtual Permissions permissions() = 0;
  // Arms the takeover watch; false when no watch can work in this process.
  virtual bool watch_start() = 0;
  virtual void watch_disarm() = 0;
  virtual bool took_over() = 0;
  virtual void presence_begin(const Rect& bounds, const std::string& label) = 0;
  virtual void presence_end() = 0;
  virtual privacy::PrivateNames own_names() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Opens the settings page a begin names and makes the platform object for its app.
class Host {
 public:
  virtual ~Host() = default;
  virtual Result<std::unique_ptr<Platform>> open(const std::optional<std::string>& page) = 0;
};

}  // namespace tovelo_control::session
