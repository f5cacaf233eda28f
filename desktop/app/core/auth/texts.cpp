/*
 * Looks up entry numbers in the word tables and copies the results into owned strings; the current
 * language is asked for on each call, nothing is cached here.
 */
#include "app/core/auth/texts.hpp"

#include "app/core/language/language.hpp"
#include "app/core/words/words.hpp"

namespace core::auth::texts {

std::string word(std::size_t index) { return std::string(core::words::now()[index]); }

std::string english(std::size_t index) { return std::string(core::words::ENGLISH[index]); }

std::string fill(std::string_view text, std::initializer_list<std::string_view> args) {
  return core::words::fill(text, args);
}

std::string language() { return std::string(core::language::now()); }

}  // namespace core::auth::texts
