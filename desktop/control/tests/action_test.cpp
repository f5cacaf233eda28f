// The action vocabulary and keys: what the service may send, and the exact words it gets back.
#include <gtest/gtest.h>

#include "control/action/action.hpp"

namespace {

using namespace tovelo_control;
using action::Action;
using Json = tovelo_common::json::Value;

// An accepted action becomes a marker that no expected message equals, so a wrongly accepted input
// fails as a readable mismatch. Calling error() on a result that holds a value would be undefined
// behaviour.
std::string refusal(std::string_view name, const Json& input) {
  auto a = Action::parse(name, input);
  return a ? std::string("<accepted>") : a.error();
}

// The shared tail of each refused key. The rows put the quoted key text in front, so it has to
// start with a space for the whole answer to match exactly.
const std::string keys_that_work =
    " is not a key Tovelo presses here. Keys that work: Return, Tab, Escape, space, BackSpace, Delete, Up, Down, Left, "
    "Right, Page_Up, Page_Down, Home, End, shift with Tab or an arrow, cmd+a and cmd+f. Type words with the type action.";

// Each row is compared with the complete message, because the service reads these words to choose
// its next step. Action names are case-sensitive: "Left_Click" is refused although "left_click"
// runs.
TEST(ControlActionTest, RefusalsSayWhatToSendInstead) {
  struct Case {
    const char* name;
    // A std::string and not a const char*, because one row is put together at run time from
    // hundred_one.
    std::string input;
    std::string message;
  };
  // One character past the limit of 100. That exactly 100 are still taken is checked in
  // TypeCountsCharactersNotBytes.
  const std::string hundred_one(101, 'x');
  const std::vector<Case> cases{
      {"Left_Click", "{}", "Left_Click is not a computer action Tovelo runs."},
      {"middle_click", "{}", "middle_click is not available here: use left_click."},
      {"hold_key", "{\"text\":\"a\"}", "hold_key is not available here."},
      {"left_click", "{\"text\":\"ctrl\"}", "Only shift and cmd work with a click here."},
      {"left_click", "{\"text\":\"\"}", "\"\" is not a modifier key (shift, ctrl, alt or cmd)."},
      {"left_click", "{\"text\":\"shift+hyper\"}", "\"hyper\" is not a modifier key (shift, ctrl, alt or cmd)."},
      {"left_click", "{\"text\":5}", "text must be text."},
      {"left_click", "{\"coordinate\":[1]}", "coordinate must be [x, y], pixels of the screenshot."},
      {"left_click", "{\"coordinate\":[1,\"2\"]}", "coordinate must be [x, y], pixels of the screenshot."},
      {"mouse_move", "{}", "coordinate is needed."},
      {"mouse_move", "7", "coordinate is needed."},
      {"left_click_drag", "{\"coordinate\":[1,2]}", "start_coordinate is needed."},
      {"left_click_drag", "{\"start_coordinate\":[1,2]}", "coordinate is needed."},
      {"left_click_drag", "{\"text\":\"shift\",\"start_coordinate\":[1,2],\"coordinate\":[3,4]}",
       "left_click_drag takes no modifier keys here."},
      {"scroll", "{\"text\":\"cmd\",\"scroll_direction\":\"up\",\"scroll_amount\":1}", "scroll takes no modifier keys here."},
      {"scroll", "{\"scroll_direction\":\"Up\",\"scroll_amount\":1}", "scroll_direction must be up, down, left or right."},
      {"scroll", "{\"scroll_amount\":1}", "scroll_direction must be up, down, left or right."},
      {"scroll", "{\"scroll_direction\":3,\"scroll_amount\":1}", "scroll_direction must be text."},
      {"scroll", "{\"scroll_direction\":\"up\"}", "scroll_amount is needed."},
      {"scroll", "{\"scroll_direction\":\"up\",\"scroll_amount\":\"2\"}", "scroll_amount must be a number."},
      {"scroll", "{\"scroll_direction\":\"up\",\"scroll_amount\":15.4}", "scroll_amount must be 1 to 15."},
      {"scroll", "{\"scroll_direction\":\"up\",\"scroll_amount\":0.6}", "scroll_amount must be 1 to 15."},
      {"type", "{}", "type needs text."},
      {"type", "{\"text\":\"\"}", "type needs text."},
      {"type", "{\"text\":[1]}", "text must be text."},
      {"type", "{\"text\":\"" + hundred_one + "\"}", "type takes at most 100 characters at a time."},
      {"type", "{\"text\":\"two\\nlines\"}", "type takes one line of plain text: press Return or Tab with key."},
      {"type", "{\"text\":\"bell\\u0085\"}", "type takes one line of plain text: press Return or Tab with key."},
      {"key", "{}", "key needs text: the key to press."},
      {"key", "{\"text\":1}", "text must be text."},
      {"key", "{\"text\":\"cmd + f\"}", "\"cmd + f\"" + keys_that_work},
      {"key", "{\"text\":\"shift+Return\"}", "\"shift+Return\"" + keys_that_work},
      {"key", "{\"text\":\"cmd+c\"}", "\"cmd+c\"" + keys_that_work},
      {"key", "{\"text\":\"a\"}", "\"a\"" + keys_that_work},
      {"key", "{\"text\":\"ctrl+Tab\"}", "\"ctrl+Tab\"" + keys_that_work},
      {"key", "{\"text\":\"Return\",\"repeat\":11}", "repeat must be 1 to 10."},
      {"wait", "{}", "wait needs a duration."},
      {"wait", "{\"duration\":\"5\"}", "duration must be a number."},
      {"wait", "{\"duration\":0}", "wait takes 0 to 5 seconds: Settings answers sooner."},
      {"wait", "{\"duration\":-1}", "wait takes 0 to 5 seconds: Settings answers sooner."},
      {"wait", "{\"duration\":5.01}", "wait takes 0 to 5 seconds: Settings answers sooner."},
      {"zoom", "{\"region\":[10,10,10,20]}", "region must be [left, top, right, bottom], pixels of the screenshot."},
      {"zoom", "{\"region\":[0,0,10]}", "region must be [left, top, right, bottom], pixels of the screenshot."},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name and input printed with it
  // tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.name, Json::parse(c.input)), c.message) << c.name << " " << c.input;
}

// Whole actions are compared, so the defaults are checked together with the arguments: one click,
// no modifiers and no coordinate where none was sent.
TEST(ControlActionTest, AcceptedActionsCarryTheirArguments) {
  using action::Click;
  using session::MouseButton;
  struct Case {
    const char* name;
    const char* input;
    Action expected;
  };
  // The first flag is shift and the last is cmd, as the "cmd+F" and "shift+Tab" rows below show
  // one at a time.
  keys::Modifiers shift_cmd{true, false, false, true};
  // Halves round away from zero: the coordinate 3.5 becomes 4 and -2.5 becomes -3, a scroll of
  // 14.5 becomes 15 and a repeat of 2.5 becomes 3. A negative coordinate passes here, since
  // parsing knows no screenshot size. An input that is no object, such as null or [], counts as
  // one without arguments, and a null text counts as absent. Key names ignore case, and a letter
  // is stored in lower case.
  const std::vector<Case> cases{
      {"left_click", "null", Action{Click{1, MouseButton::Left, {}, std::nullopt}}},
      {"left_click", "{\"text\":\"Shift + Cmd\"}", Action{Click{1, MouseButton::Left, shift_cmd, std::nullopt}}},
      {"right_click", "{\"coordinate\":[3.5,-2.5]}", Action{Click{1, MouseButton::Right, {}, action::PixelPoint{4, -3}}}},
      {"double_click", "{\"coordinate\":[1,2],\"text\":null}", Action{Click{2, MouseButton::Left, {}, action::PixelPoint{1, 2}}}},
      {"triple_click", "{}", Action{Click{3, MouseButton::Left, {}, std::nullopt}}},
      {"left_click_drag", "{\"start_coordinate\":[1,2],\"coordinate\":[3,4],\"text\":\"  \"}",
       Action{action::Drag{{1, 2}, {3, 4}}}},
      {"scroll", "{\"scroll_direction\":\"left\",\"scroll_amount\":1.4}",
       Action{action::ScrollAction{action::ScrollDirection::left, 1, std::nullopt}}},
      {"scroll", "{\"scroll_direction\":\"down\",\"scroll_amount\":14.5,\"coordinate\":[9,9]}",
       Action{action::ScrollAction{action::ScrollDirection::down, 15, action::PixelPoint{9, 9}}}},
      {"key", "{\"text\":\"cmd+F\"}", Action{action::KeyPress{{{keys::Key::Named::Letter, 'f'}, {false, false, false, true}}, 1}}},
      {"key", "{\"text\":\"shift+Tab\",\"repeat\":2.5}", Action{action::KeyPress{{{keys::Key::Named::Tab, 0}, {true, false, false, false}}, 3}}},
      {"key", "{\"text\":\"SHIFT+up\"}", Action{action::KeyPress{{{keys::Key::Named::Up, 0}, {true, false, false, false}}, 1}}},
      {"key", "{\"text\":\"kp_enter\"}", Action{action::KeyPress{{{keys::Key::Named::Return, 0}, {}}, 1}}},
      {"wait", "{\"duration\":5}", Action{action::Wait{5}}},
      {"zoom", "{\"region\":[0,0,1280,800]}", Action{action::Zoom{0, 0, 1280, 800}}},
      {"cursor_position", "[]", Action{action::CursorPosition{}}},
  };
  for (const auto& c : cases) {
    auto a = Action::parse(c.name, Json::parse(c.input));
    // ASSERT, because the next line dereferences the result, which must hold an action by then.
    ASSERT_TRUE(a) << c.name << " " << c.input << ": " << a.error();
    EXPECT_EQ(*a, c.expected) << c.name << " " << c.input;
  }
}

// The text is 99 × 2 + 4 = 202 bytes but 100 characters, so a limit counted in bytes would refuse
// it.
TEST(ControlActionTest, TypeCountsCharactersNotBytes) {
  std::string hundred;
  for (int i = 0; i < 99; ++i) hundred += "é";
  // Four bytes of UTF-8 for a single code point. It would take two units in UTF-16, so a count in
  // those units would reach 101 and fail the test as well.
  hundred += "\xF0\x9F\x98\x80";  // one emoji
  auto a = Action::parse("type", Json{{"text", hundred}});
  ASSERT_TRUE(a);
  EXPECT_FALSE(Action::parse("type", Json{{"text", hundred + "x"}}));
}

// The codes agree with the virtual key codes of macOS. Several spellings lead to one key, as
// "Return" and "enter" do to 36, and case is ignored. Code 0 is a real key, the letter a, so a
// zero must not be taken to mean that no key was found.
TEST(ControlKeysTest, CodesOfTheKeyTable) {
  struct Case {
    const char* text;
    std::uint16_t code;
  };
  for (const Case& c : std::vector<Case>{{"Return", 36}, {"enter", 36}, {"tab", 48}, {"esc", 53}, {"space", 49},
                                         {"back_space", 51}, {"del", 117}, {"arrowup", 126}, {"down", 125},
                                         {"Left", 123}, {"right", 124}, {"prior", 116}, {"next", 121}, {"home", 115},
                                         {"END", 119}, {"cmd+a", 0}, {"cmd+f", 3}}) {
    auto combo = keys::KeyCombo::parse(c.text);
    // Stops before the dereference below when a name does not parse, and prints that name.
    ASSERT_TRUE(combo) << c.text;
    EXPECT_EQ(combo->key.code(), c.code) << c.text;
  }
}

}  // namespace
