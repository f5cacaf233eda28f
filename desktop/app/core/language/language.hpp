#pragma once
// The UI language: which of the app's six languages the interface speaks, the process-wide
// current language, and the user's stored choice.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/db/db.hpp"
#include "app/core/language/system_languages.hpp"

namespace core::language {

// The app's languages. Codes handed out by this module point into these constants, so they
// live as long as the process.
inline constexpr std::array<std::string_view, 6> CODES = {"en", "de", "fr", "es", "it", "pt"};
inline constexpr std::string_view AUTO = "auto";

// Where the choice is kept: the "language" row of the settings.
class ChoiceStore {
 public:
  virtual ~ChoiceStore() = default;
  // The stored value decoded as a JSON string; none when there is no row.
  virtual core::db::Result<std::optional<std::string>> read_choice() = 0;
  // Stores `choice` as a JSON string in one insert-or-update with the time of the write.
  virtual core::db::Result<void> write_choice(std::string_view choice) = 0;
};

// The choice in the settings table of the shared database.
class SettingsChoiceStore final : public ChoiceStore {
 public:
  explicit SettingsChoiceStore(const core::db::Db& db) : db_(db) {}
  core::db::Result<std::optional<std::string>> read_choice() override;
  core::db::Result<void> write_choice(std::string_view choice) override;

 private:
  const core::db::Db& db_;
};

// The language state as the web UI receives it.
struct LanguageInfo {
  std::string choice;
  std::vector<std::string> system;
  std::string language;

  // {"choice":…,"system":[…],"language":…}, in this order.
  std::string to_json() const;

  friend bool operator==(const LanguageInfo&, const LanguageInfo&) = default;
};

// The code of a system language tag ("de-CH" gives "de"), or none when it is not ours.
std::optional<std::string_view> ours(std::string_view tag);

// The choice when it is exactly one of the codes; else the first system language that is ours;
// else "en".
std::string_view resolve(std::string_view choice, std::span<const std::string> system);

// The user's preferred languages as reported by this computer, in its order.
std::vector<std::string> system_languages();

// The stored choice: "auto" when none is stored or the stored word is not a known one.
core::db::Result<std::string> choice(ChoiceStore& settings);
core::db::Result<std::string> choice(const core::db::Db& settings);

// The code resolved now from the stored choice (an unreadable one counts as "auto") and the
// system languages.
std::string_view current(ChoiceStore& settings);
std::string_view current(ChoiceStore& settings, const SystemLanguages& system);
std::string_view current(const core::db::Db& settings);

// Stores a new choice ("auto" or one of the codes); the error is a text to show. Does not
// change the current language.
std::expected<void, std::string> set_choice(ChoiceStore& settings, std::string_view new_choice);
std::expected<void, std::string> set_choice(const core::db::Db& settings, std::string_view new_choice);

// Makes `code` the process-wide current language. A code that is not one of ours makes it
// English, the language every table falls back to.
void remember(std::string_view code);

// The process-wide current language: "en" until `remember` is called.
std::string_view now();

}  // namespace core::language
