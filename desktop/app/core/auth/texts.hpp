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

// The text of entry `index` in the current language.
std::string word(std::size_t index);
// The English text of entry `index` (reasons are kept in English and translated when shown).
std::string english(std::size_t index);
// `text` with "{0}", "{1}", ... replaced by the arguments.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);
// The current UI language code ("en", "de", ...).
std::string language();

}  // namespace core::auth::texts
