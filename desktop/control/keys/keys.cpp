/*
 * Turns text such as "cmd+f" into a key with modifiers, and a key into its macOS virtual key code.
 * Both parsers cut the text at plus signs and share one table of modifier names. For a combination
 * the last part is the key, all parts before it are modifiers, and the result must then pass a
 * fixed list of permitted pairings. Refusals come back as a message in the expected value.
 */
#include "control/keys/keys.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace tovelo_control::keys {

namespace {

// Changes only A to Z, so the result does not depend on the locale, and other bytes pass through
// as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Gives at least one part, which lets KeyCombo::parse call back() unchecked. Empty text gives one
// empty part and "cmd+" gives "cmd" and an empty part. The parts are views into the argument, so
// its text must outlive them.
std::vector<std::string_view> split_plus(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find('+', start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Sets the flag a modifier name stands for; false for any other name.
bool apply_modifier(std::string_view part, Modifiers& m) {
  // Letter case is dropped here but spaces are not; trimming is up to the caller.
  const std::string name = lower_ascii(part);
  if (name == "shift") {
    m.shift = true;
  } else if (name == "ctrl" || name == "control") {
    m.ctrl = true;
  } else if (name == "alt" || name == "opt" || name == "option") {
    m.alt = true;
  } else if (name == "cmd" || name == "command" || name == "meta" || name == "super" || name == "win") {
    m.cmd = true;
  } else {
    return false;
  }
  return true;
}

using N = Key::Named;
struct KeyName {
  std::string_view name;
  N key;
};
// Several spellings may lead to one key. Names must be in lower case, since key_of compares them
// with lower-cased input; it tests "end" separately.
constexpr std::array<KeyName, 26> key_names{{
    {"return", N::Return},     {"enter", N::Return},        {"kp_enter", N::Return}, {"tab", N::Tab},
    {"escape", N::Escape},     {"esc", N::Escape},          {"space", N::space},     {"backspace", N::BackSpace},
    {"back_space", N::BackSpace}, {"delete", N::Delete},    {"del", N::Delete},      {"up", N::Up},
    {"arrowup", N::Up},        {"down", N::Down},           {"arrowdown", N::Down},  {"left", N::Left},
    {"arrowleft", N::Left},    {"right", N::Right},         {"arrowright", N::Right}, {"page_up", N::Page_Up},
    {"pageup", N::Page_Up},    {"prior", N::Page_Up},       {"page_down", N::Page_Down}, {"pagedown", N::Page_Down},
    {"next", N::Page_Down},    {"home", N::Home},
}};

std::optional<Key> key_of(std::string_view part) {
  const std::string name = lower_ascii(part);
  if (name == "end") return Key{N::End, 0};
  for (const auto& k : key_names)
    if (k.name == name) return Key{k.key, 0};
  // "F" and "f" both become 'f', so a capital letter does not imply shift. Digits and punctuation
  // are no keys here.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return Key{N::Letter, name[0]};
  return std::nullopt;
}

// Compares the complete set of modifiers, so an extra one is enough to refuse: cmd+a passes,
// shift+cmd+a and a plain "a" do not. No combination with ctrl or alt passes.
bool allowed(const KeyCombo& c) {
  const Modifiers none{};
  // The values follow the field order shift, ctrl, alt, cmd; reordering Modifiers would change
  // what these constants mean.
  const Modifiers shift_only{true, false, false, false};
  const Modifiers cmd_only{false, false, false, true};
  switch (c.key.named) {
    case N::Tab:
    case N::Up:
    case N::Down:
    case N::Left:
    case N::Right:
      return c.modifiers == none || c.modifiers == shift_only;
    case N::Letter:
      return c.modifiers == cmd_only && (c.key.letter == 'a' || c.key.letter == 'f');
    default:
      return c.modifiers == none;
  }
}

// kVK_ANSI_A … kVK_ANSI_Z, by letter.
constexpr std::array<std::uint16_t, 26> letter_codes{0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                      45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};

}  // namespace

// Order and repeats do not matter, as each name just sets its flag. Empty text is refused, because
// its single empty part is no modifier name.
std::expected<Modifiers, std::string> Modifiers::parse(std::string_view text) {
  Modifiers m;
  for (std::string_view part : split_plus(text)) {
    part = trim(part);
    if (!apply_modifier(part, m))
      return std::unexpected("\"" + std::string(part) + "\" is not a modifier key (shift, ctrl, alt or cmd).");
  }
  return m;
}

// Parts are not trimmed here, so "cmd + f" is refused while "cmd+f" passes. The message quotes the
// whole text, whichever step failed.
std::expected<KeyCombo, std::string> KeyCombo::parse(std::string_view text) {
  const auto refuse = [&] {
    return std::unexpected(
        "\"" + std::string(text) +
        "\" is not a key Tovelo presses here. Keys that work: Return, Tab, Escape, space, BackSpace, Delete, Up, "
        "Down, Left, Right, Page_Up, Page_Down, Home, End, shift with Tab or an arrow, cmd+a and cmd+f. Type words "
        "with the type action.");
  };
  const auto parts = split_plus(text);
  KeyCombo combo;
  // Stops before the last part: "shift+Tab" sets shift in this loop and leaves "Tab" for key_of.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (!apply_modifier(parts[i], combo.modifiers)) return refuse();
  const auto key = key_of(parts.back());
  if (!key) return refuse();
  combo.key = *key;
  if (!allowed(combo)) return refuse();
  return combo;
}

std::uint16_t Key::code() const {
  switch (named) {
    case N::Return: return 36;
    case N::Tab: return 48;
    case N::Escape: return 53;
    case N::space: return 49;
    case N::BackSpace: return 51;
    case N::Delete: return 117;
    case N::Up: return 126;
    case N::Down: return 125;
    case N::Left: return 123;
    case N::Right: return 124;
    case N::Page_Up: return 116;
    case N::Page_Down: return 121;
    case N::Home: return 115;
    case N::End: return 119;
    // The range test keeps the index inside the table; 'f' gives index 5 and so code 3.
    case N::Letter: return letter >= 'a' && letter <= 'z' ? letter_codes[static_cast<std::size_t>(letter - 'a')] : 0;
  }
  return 0;
}

}  // namespace tovelo_control::keys
