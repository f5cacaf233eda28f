#pragma once
// The user texts of sign-in errors, looked up in the current UI language.
//
// Sign-in reaches the word tables and the UI language only through here, by entry number.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/core/words/words.hpp"

namespace core::auth::texts {

// The word-table entries that sign-in uses.
inline constexpr std::size_t KEYCHAIN_ERROR = core::words::KEYCHAIN_ERROR;
inline constexpr std::size_t CANT_REACH = core::words::CANT_REACH_SERVER;
inline constexpr std::size_t TIMED_OUT = core::words::REASON_TIMED_OUT;
inline constexpr std::size_t NO_CONNECTION = core::words::REASON_NO_CONNECTION;
inline constexpr std::size_t REQUEST_FAILED = core::words::REASON_REQUEST_FAILED;
inline constexpr std::size_t SIGN_IN_AGAIN = core::words::SIGN_IN_AGAIN;
inline constexpr std::size_t DEVICE_KEY = core::words::DEVICE_KEY_MAC;
inline constexpr std::size_t LISTENER = core::words::BROWSER_NOT_READY;
inline constexpr std::size_t SERVER_PROBLEM = core::words::SERVER_PROBLEM;
inline constexpr std::size_t SERVER_STATUS = core::words::SERVER_STATUS;
inline constexpr std::size_t ANSWER_MISSING = core::words::ANSWER_MISSING;
inline constexpr std::size_t PROVIDER_UNAVAILABLE = core::words::SIGN_IN_WAY_UNAVAILABLE;
inline constexpr std::size_t NOT_A_SIGN_IN_PAGE = core::words::NOT_A_SIGN_IN_PAGE;
inline constexpr std::size_t UNKNOWN_IDENTITY = core::words::SIGN_IN_WAY_UNKNOWN;
inline constexpr std::size_t NO_SIGN_IN = core::words::NO_SIGN_IN_WAITING;
inline constexpr std::size_t SIGN_IN_FAILED = core::words::SIGN_IN_WITH_FAILED;
inline constexpr std::size_t BROWSER_NOT_OPENED = core::words::BROWSER_NOT_OPENED;
// The browser's return pages: title and text pairs.
inline constexpr std::size_t PAGE_NOT_FOUND = core::words::PAGE_NOT_FOUND_TITLE;
inline constexpr std::size_t PAGE_EXPIRED = core::words::PAGE_EXPIRED_TITLE;
inline constexpr std::size_t PAGE_SIGNED_IN = core::words::PAGE_SIGNED_IN_TITLE;
inline constexpr std::size_t PAGE_CANCELLED = core::words::PAGE_CANCELLED_TITLE;
inline constexpr std::size_t PAGE_FAILED = core::words::PAGE_FAILED_TITLE;

// The text of entry `index` in the current language.
std::string word(std::size_t index);
// The English text of entry `index` (reasons are kept in English and translated when shown).
std::string english(std::size_t index);
// `text` with "{0}", "{1}", ... replaced by the arguments.
std::string fill(std::string_view text, std::initializer_list<std::string_view> args);
// The current UI language code ("en", "de", ...).
std::string language();

}  // namespace core::auth::texts
