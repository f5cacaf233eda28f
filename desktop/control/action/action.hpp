#pragma once
// The computer actions the service may ask for, checked before anything touches the screen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/reader.hpp"
#include "control/keys/keys.hpp"
#include "control/session/platform.hpp"

namespace tovelo_control::action {

// Pixels of the last screenshot; not checked against it here.
struct PixelPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

enum class ScrollDirection : std::uint8_t { up, down, left, right };

struct Screenshot {
  bool operator==(const Screenshot&) const = default;
};
struct Zoom {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Zoom&) const = default;
};
struct Click {
  std::uint8_t clicks = 1;
  session::MouseButton button = session::MouseButton::Left;
  keys::Modifiers modifiers;  // only shift and cmd
  std::optional<PixelPoint> coordinate;
  bool operator==(const Click&) const = default;
};
struct Drag {
  PixelPoint start;
  PixelPoint end;
  bool operator==(const Drag&) const = default;
};
struct MouseMove {
  PixelPoint coordinate;
  bool operator==(const MouseMove&) const = default;
};
struct LeftMouseDown {
  bool operator==(const LeftMouseDown&) const = default;
};
struct LeftMouseUp {
  bool operator==(const LeftMouseUp&) const = default;
};
struct CursorPosition {
  bool operator==(const CursorPosition&) const = default;
};
struct ScrollAction {
  ScrollDirection direction = ScrollDirection::down;
  std::uint32_t amount = 1;
  std::optional<PixelPoint> coordinate;
  bool operator==(const ScrollAction&) const = default;
};
struct Type {
  std::string text;
  bool operator==(const Type&) const = default;
};
struct KeyPress {
  keys::KeyCombo combo;
  std::uint32_t repeat = 1;
  bool operator==(const KeyPress&) const = default;
};
struct Wait {
  double seconds = 0;
  bool operator==(const Wait&) const = default;
};

struct Action {
  std::variant<Screenshot, Zoom, Click, Drag, MouseMove, LeftMouseDown, LeftMouseUp, CursorPosition, ScrollAction,
               Type, KeyPress, Wait>
      value;
  bool operator==(const Action&) const = default;

  // The action's name and its input (normally an object); a refusal is a message for the model.
  static std::expected<Action, std::string> parse(std::string_view name, const tovelo_common::json::Value& input);
};

}  // namespace tovelo_control::action
