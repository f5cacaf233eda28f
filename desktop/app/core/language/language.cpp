/*
 * Turns the stored choice and the computer's language tags into one of the codes in CODES, and
 * holds the code the whole process uses. A choice read through a ChoiceStore is reduced to "auto"
 * or a known code, then passed to resolve with the system tags. The overloads taking a Db wrap it
 * in a short-lived SettingsChoiceStore and hand over to the store versions. Storing and resolving
 * leave the process-wide code alone: only remember writes it, so a new choice takes effect once it
 * is stored, resolved and remembered.
 */
#include "app/core/language/language.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "app/core/settings/settings.hpp"
#include "common/json/writer.hpp"

namespace core::language {

namespace {

// The process-wide current language. Always one of CODES, whose texts outlive every reader.
std::shared_mutex current_lock;
std::string_view current_code = CODES[0];

// Returns the view held in CODES and not the argument, so the result outlives `word`. The match is
// exact: "DE" and "de-CH" give none here.
std::optional<std::string_view> code_of(std::string_view word) {
  auto it = std::find(CODES.begin(), CODES.end(), word);
  if (it == CODES.end()) return std::nullopt;
  return *it;
}

}  // namespace

core::db::Result<std::optional<std::string>> SettingsChoiceStore::read_choice() {
  return core::settings::get_text(db_, core::settings::key_language);
}

core::db::Result<void> SettingsChoiceStore::write_choice(std::string_view choice) {
  return core::settings::set_text(db_, core::settings::key_language, choice);
}

std::string LanguageInfo::to_json() const {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  w.field("choice", choice);
  // The array is written by hand into the string that key hands back, so its brackets and commas
  // must be complete before the next field.
  std::string& list = w.key("system");
  list.push_back('[');
  for (std::size_t i = 0; i < system.size(); ++i) {
    if (i > 0) list.push_back(',');
    tovelo_common::json::write_string(list, system[i]);
  }
  list.push_back(']');
  w.field("language", language);
  w.end();
  return out;
}

std::optional<std::string_view> ours(std::string_view tag) {
  // Without a separator the whole tag is the head. "PT_br" is cut to "PT", lowered to "pt" and
  // found.
  std::string head(tag.substr(0, tag.find_first_of("-_")));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return code_of(head);
}

std::string_view resolve(std::string_view choice, std::span<const std::string> system) {
  if (std::optional<std::string_view> code = code_of(choice)) return *code;
  for (const std::string& tag : system) {
    if (std::optional<std::string_view> code = ours(tag)) return *code;
  }
  return CODES[0];
}

std::vector<std::string> system_languages() { return platform_languages().preferred(); }

core::db::Result<std::string> choice(ChoiceStore& settings) {
  core::db::Result<std::optional<std::string>> stored = settings.read_choice();
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Two layers: the outer result fails on a database error, the inner optional is empty when there
  // is no row.
  if (!*stored) return std::string(AUTO);
  const std::string& word = **stored;
  if (word == AUTO || code_of(word)) return word;
  return std::string(AUTO);
}

std::string_view current(ChoiceStore& settings, const SystemLanguages& system) {
  std::string chosen = choice(settings).value_or(std::string(AUTO));
  return resolve(chosen, system.preferred());
}

std::string_view current(ChoiceStore& settings) { return current(settings, platform_languages()); }

core::db::Result<std::string> choice(const core::db::Db& settings) {
  SettingsChoiceStore store(settings);
  return choice(store);
}

std::string_view current(const core::db::Db& settings) {
  SettingsChoiceStore store(settings);
  return current(store);
}

std::expected<void, std::string> set_choice(const core::db::Db& settings, std::string_view new_choice) {
  SettingsChoiceStore store(settings);
  return set_choice(store, new_choice);
}

std::expected<void, std::string> set_choice(ChoiceStore& settings, std::string_view new_choice) {
  if (new_choice != AUTO && !code_of(new_choice)) {
    return std::unexpected(fmt::format("not a language Tovelo speaks: {}", new_choice));
  }
  if (core::db::Result<void> written = settings.write_choice(new_choice); !written) {
    return std::unexpected(written.error().text());
  }
  return {};
}

void remember(std::string_view code) {
  // The kept view points into CODES, never at the caller's text, which is why now can return it
  // after letting go of the lock.
  std::string_view kept = code_of(code).value_or(CODES[0]);
  std::unique_lock lock(current_lock);
  current_code = kept;
}

std::string_view now() {
  std::shared_lock lock(current_lock);
  return current_code;
}

}  // namespace core::language
