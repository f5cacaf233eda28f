#pragma once
// The app's own user-interface texts in its six languages.
//
// Every table holds the same message at the same index, so a caller picks an entry once (by its
// name in `Entry`) and gets the text of whichever language is current. The tables are constant data; callers copy
// the texts they use and never change a table.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace core::words {

inline constexpr std::size_t COUNT = 139;

// The entries by name, so a caller says which text it means. The values are the table indexes.
enum Entry : std::size_t {
  // status-bar menu
  OPEN_APP = 0,
  QUICK_BAR = 1,
  QUIT_APP = 2,
  // sign-in and account; 5 to 7 are the reasons filled into CANT_REACH_SERVER
  KEYCHAIN_ERROR = 3,
  CANT_REACH_SERVER = 4,
  REASON_TIMED_OUT = 5,
  REASON_NO_CONNECTION = 6,
  REASON_REQUEST_FAILED = 7,
  SIGN_IN_AGAIN = 8,
  DEVICE_KEY_MAC = 9,
  DEVICE_KEY_PC = 10,
  BROWSER_NOT_READY = 11,
  SERVER_PROBLEM = 12,
  SERVER_STATUS = 13,
  ANSWER_MISSING = 14,
  SIGN_IN_WAY_UNAVAILABLE = 15,
  NOT_A_SIGN_IN_PAGE = 16,
  SIGN_IN_WAY_UNKNOWN = 17,
  NO_SIGN_IN_WAITING = 18,
  SIGN_IN_WITH_FAILED = 19,
  BROWSER_NOT_OPENED = 20,
  PC_BROWSER_NOT_OPENED = 21,
  // no text
  RESERVED_22 = 22,
  RESERVED_23 = 23,
  RESERVED_24 = 24,
  // stored conversations
  CONVERSATION_NOT_KEPT = 25,
  // catalog and undo refusals
  NO_CATALOG = 26,
  NOTHING_TO_UNDO = 27,
  NO_LONGER_UNDOABLE = 28,
  CANNOT_BE_UNDONE = 29,
  // health scan and app updates
  SCAN_FAILED = 30,
  UPDATE_IN_PROGRESS = 31,
  ALREADY_NEWEST = 32,
  // PC only
  PC_SETTINGS_NOT_OPENED = 33,
  PC_SNIPPING_NOT_STARTED = 34,
  // admin helper setup
  HELPER_NEEDS_MACOS_13 = 35,
  HELPER_MACOS_ONLY = 36,
  PC_HELPER_NEEDS_INSTALL = 37,
  HELPER_MISSING = 38,
  PC_HELPER_DECLINED = 39,
  PC_HELPER_NOT_STARTED = 40,
  PC_HELPER_NO_ANSWER = 41,
  PC_HELPER_TOO_LONG = 42,
  PC_HELPER_FAILED = 43,
  // opening at login
  LOGIN_NOT_IN_APPLICATIONS = 44,
  PC_LOGIN_NOT_INSTALLED = 45,
  LOGIN_UNAVAILABLE = 46,
  LOGIN_ADD_REFUSED = 47,
  LOGIN_REMOVE_REFUSED = 48,
  PC_LOGIN_REFUSED = 49,
  // the browser's return pages of a browser sign-in, title and text
  PAGE_NOT_FOUND_TITLE = 50,
  PAGE_NOT_FOUND_TEXT = 51,
  PAGE_EXPIRED_TITLE = 52,
  PAGE_EXPIRED_TEXT = 53,
  PAGE_SIGNED_IN_TITLE = 54,
  PAGE_SIGNED_IN_TEXT = 55,
  PAGE_CANCELLED_TITLE = 56,
  PAGE_CANCELLED_TEXT = 57,
  PAGE_FAILED_TITLE = 58,
  PAGE_FAILED_TEXT = 59,
  // service connection
  CONNECTION_LOST = 60,
  // screen-control status
  CONTROL_WORKING = 61,
  CONTROL_NEEDS_PERMISSIONS = 62,
  CONTROL_DONE = 63,
  CONTROL_NEEDS_YOU = 64,
  CONTROL_COULD_NOT = 65,
  CONTROL_TAKEN_OVER = 66,
  CONTROL_STOPPED = 67,
  CONTROL_WENT_WRONG = 68,
  // the application menu bar
  MENU_ABOUT = 69,
  MENU_SERVICES = 70,
  MENU_HIDE = 71,
  MENU_HIDE_OTHERS = 72,
  MENU_SHOW_ALL = 73,
  MENU_FILE = 74,
  MENU_CLOSE_WINDOW = 75,
  MENU_EDIT = 76,
  MENU_UNDO = 77,
  MENU_REDO = 78,
  MENU_CUT = 79,
  MENU_COPY = 80,
  MENU_PASTE = 81,
  MENU_SELECT_ALL = 82,
  MENU_VIEW = 83,
  MENU_FULL_SCREEN = 84,
  MENU_WINDOW = 85,
  MENU_MINIMIZE = 86,
  MENU_ZOOM = 87,
  MENU_HELP = 88,
  // "Contact us: {0}"
  CONTACT_US = 89,
  // disk notifications, title and text
  DISK_FAILING_TITLE_MAC = 90,
  DISK_FAILING_TITLE_PC = 91,
  DISK_FAILING_TEXT = 92,
  DISK_FULL_TITLE_MAC = 93,
  DISK_FULL_TITLE_PC = 94,
  DISK_FULL_TEXT = 95,
  // network rescue
  RESCUE_NAME = 96,
  // The two rescue scripts, 21 entries each, in the same order: entry RESCUE_MAC_SCRIPT + k and
  // RESCUE_PC_SCRIPT + k say the same thing.
  RESCUE_MAC_SCRIPT = 97,
  RESCUE_PC_SCRIPT = 118,
  RESCUE_SCRIPT_LENGTH = 21,
};
static_assert(RESCUE_PC_SCRIPT + RESCUE_SCRIPT_LENGTH == COUNT);

// One language's table: 139 UTF-8 texts addressed by index 0 to 138. Placeholders are "{0}".
struct Words {
  std::array<std::string_view, COUNT> texts;

  constexpr std::string_view operator[](std::size_t index) const { return texts[index]; }
  static constexpr std::size_t size() { return COUNT; }
};

extern const Words ENGLISH;
extern const Words GERMAN;
extern const Words FRENCH;
extern const Words SPANISH;
extern const Words ITALIAN;
extern const Words PORTUGUESE;

// The table of a language code: "de", "fr", "es", "it", "pt" have their own, every other code
// (including "en") gets the English one.
const Words& for_code(std::string_view code);

// The table of the current UI language (core::language::now). Lives as long as the process.
const Words& now();

// A copy of `text` in which, for each argument i in ascending order, every "{i}" is replaced by
// the argument. Later arguments are filled into the growing result, so a placeholder of a later
// argument inside an earlier argument's text is filled too. Placeholders without an argument
// stay as written.
std::string fill(std::string_view text, std::span<const std::string_view> args);
std::string fill(std::string_view text, std::span<const std::string> args);
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace core::words
