#pragma once
// The user texts of sign-in errors, looked up in the current UI language.
//
// Sign-in reaches the word tables and the UI language only through here, by entry number.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace core::auth::texts {

// Entry numbers of the word table that sign-in uses.
inline constexpr std::size_t KEYCHAIN_ERROR = 3;
inline constexpr std::size_t CANT_REACH = 4;
inline constexpr std::size_t TIMED_OUT = 5;
inline constexpr std::size_t NO_CONNECTION = 6;
inline constexpr std::size_t REQUEST_FAILED = 7;
inline constexpr std::size_t SIGN_IN_AGAIN = 8;
inline constexpr std::size_t DEVICE_KEY = 9;
inline constexpr std::size_t LISTENER = 11;
inline constexpr std::size_t SERVER_PROBLEM = 12;
inline constexpr std::size_t SERVER_STATUS = 13;
inline constexpr std::size_t ANSWER_MISSING = 14;
inline constexpr std::size_t PROVIDER_UNAVAILABLE = 15;
inline constexpr std::size_t NOT_A_SIGN_IN_PAGE = 16;
inline constexpr std::size_t UNKNOWN_IDENTITY = 17;
inline constexpr std::size_t NO_SIGN_IN = 18;
inline constexpr std::size_t SIGN_IN_FAILED = 19;
inline constexpr std::size_t BROWSER_NOT_OPENED = 20;
// The browser's return pages: title and text pairs.
inline constexpr std::size_t PAGE_NOT_FOUND = 50;
inline constexpr std::size_t PAGE_EXPIRED = 52;
inline constexpr std::size_t PAGE_SIGNED_IN = 54;
inline constexpr std::size_t PAGE_CANCELLED = 56;
inline constexpr std::size_t PAGE_FAILED = 58;

// The text of entry `index` in the current language.
std::string word(std::size_t index);
// The English text of entry `index` (reasons are kept in English and translated when shown).
std::string english(std::size_t index);
// `text` with "{0}", "{1}", ... replaced by the arguments.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);
// The current UI language code ("en", "de", ...).
std::string language();

}  // namespace core::auth::texts
