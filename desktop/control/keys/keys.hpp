#pragma once
// The small key vocabulary of screen control: modifier names, the keys that may be pressed and
// their virtual key codes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovelo_control::keys {

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool cmd = false;
  bool operator==(const Modifiers&) const = default;
  // "shift + cmd" and the like; parts are trimmed, names compared without letter case.
  static std::expected<Modifiers, std::string> parse(std::string_view text);
};

struct Key {
  enum class Named : std::uint8_t {
    Return, Tab, Escape, space, BackSpace, Delete, Up, Down, Left, Right, Page_Up, Page_Down, Home, End, Letter
  };
  Named named = Named::Return;
  char letter = 0;  // 'a' … 'z' for Named::Letter
  bool operator==(const Key&) const = default;
  // The macOS virtual key code.
  std::uint16_t code() const;
};

struct KeyCombo {
  Key key;
  Modifiers modifiers;
  bool operator==(const KeyCombo&) const = default;
  // "shift+Tab", "cmd+f", "Return"; only the allowed combinations pass.
  static std::expected<KeyCombo, std::string> parse(std::string_view text);
};

}  // namespace tovelo_control::keys
