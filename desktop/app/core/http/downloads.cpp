/*
 * Cuts up paths and addresses and clears away folders for the downloaders; the parts from split
 * point into the caller's text, which must outlive them.
 */
#include "app/core/http/downloads.hpp"

namespace core::downloads {

// "a//b" gives "a", "" and "b"; an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

void remove_tree(const std::filesystem::path& path) {
  // remove_all removes a link itself and never descends through one.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace core::downloads
