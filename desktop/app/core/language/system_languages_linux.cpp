/*
 * Turns the locale environment variables into an ordered list of language tags. The provider
 * behind platform_languages reads the environment again on each call of preferred, while the
 * parsing gets its lookup as a parameter and so works on any set of variables.
 */
#include <algorithm>
#include <cstdlib>

#include "app/core/language/system_languages.hpp"

namespace core::language {

namespace {

// "de_CH.UTF-8@euro" -> "de-CH"; none for an empty locale, C and POSIX.
std::optional<std::string> tag_of_locale(std::string_view locale) {
  // Cut before the comparison below, so that "C.UTF-8" is recognised as "C".
  std::size_t end = locale.find_first_of(".@");
  if (end != std::string_view::npos) locale = locale.substr(0, end);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

class EnvironmentLanguages final : public SystemLanguages {
 public:
  std::vector<std::string> preferred() const override {
    return languages_from_environment([](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    });
  }
};

}  // namespace

std::vector<std::string> languages_from_environment(const EnvLookup& env) {
  std::vector<std::string> tags;
  auto add = [&tags](std::string_view locale) {
    std::optional<std::string> tag = tag_of_locale(locale);
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(*tag);
  };

  if (std::optional<std::string> list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (true) {
      std::size_t colon = rest.find(':');
      // With no colon left this takes the whole rest, so the last entry is added before the loop
      // ends. The empty entry in "de::fr" gives no tag.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Messages follow the first of these that is set and not empty.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> locale = env(name);
    if (locale && !locale->empty()) {
      add(*locale);
      // Stops even when the locale gave no tag: LC_ALL=C hides LANG=de_DE.
      break;
    }
  }
  return tags;
}

const SystemLanguages& platform_languages() {
  static const EnvironmentLanguages languages;
  return languages;
}

}  // namespace core::language
