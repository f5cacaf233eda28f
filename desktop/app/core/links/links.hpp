#pragma once
// Opening an address in the user's browser.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace core::links {

#ifdef __APPLE__
inline constexpr std::string_view SYSTEM_OPENER = "/usr/bin/open";
#else
inline constexpr std::string_view SYSTEM_OPENER = "/usr/bin/xdg-open";
#endif

// True when the text parses as an https address with a host.
bool safe_url(std::string_view address);

// Starts the system's opener with the address as its only argument: no shell, standard streams
// on the null device. Success once the opener has started; it is reaped in the background, so
// the caller never waits for it. Otherwise the system's error text.
std::expected<void, std::string> open(std::string_view address);
// The same with another opener program (an absolute path).
std::expected<void, std::string> open_with(const std::string& program, std::string_view address);

// The program `open` starts: the system's opener unless a stand-in was set (tests, development
// runs); an empty text restores the system's. Any thread.
void set_opener_program(std::string program);
std::string opener_program();

// What opens an address; the sign-in code takes one so that tests can stand in for the browser.
using Opener = std::function<std::expected<void, std::string>(std::string_view address)>;


}  // namespace core::links
