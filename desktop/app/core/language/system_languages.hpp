#pragma once
// The user's preferred languages as the operating system reports them, as language tags in the
// system's order ("de-CH", "pt-BR", "zh-Hans-CN").

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::language {

class SystemLanguages {
 public:
  virtual ~SystemLanguages() = default;
  virtual std::vector<std::string> preferred() const = 0;
};

// The provider of this platform (on Linux: the locale environment variables).
const SystemLanguages& platform_languages();

// Reads an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The tags a Linux program's messages locale names: the entries of LANGUAGE (a colon list),
// then the locale that messages follow (the first set of LC_ALL, LC_MESSAGES, LANG). Codeset
// and modifier are stripped ("de_CH.UTF-8@euro" gives "de-CH"); C and POSIX are skipped, and a
// tag already listed is not repeated.
std::vector<std::string> languages_from_environment(const EnvLookup& env);

}  // namespace core::language
