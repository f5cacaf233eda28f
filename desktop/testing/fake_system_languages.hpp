#pragma once
// A fixed list of preferred system languages, for tests of the UI language.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/core/language/system_languages.hpp"

namespace tovelo_testing {

class FixedSystemLanguages final : public core::language::SystemLanguages {
 public:
  FixedSystemLanguages(std::initializer_list<std::string> tags) : tags_(tags) {}
  explicit FixedSystemLanguages(std::vector<std::string> tags) : tags_(std::move(tags)) {}
  std::vector<std::string> preferred() const override { return tags_; }

 private:
  std::vector<std::string> tags_;
};

}  // namespace tovelo_testing
