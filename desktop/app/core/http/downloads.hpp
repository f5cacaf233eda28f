#pragma once
// What the downloaders of web UI packages, catalogs and app releases share: splitting paths,
// removing a folder tree without following links, and the working folder that goes away unless
// the download got as far as its final rename.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace core::downloads {

// Every part between `sep` separators, empty ones included.
std::vector<std::string_view> split(std::string_view s, char sep);

// The address without its trailing "/" characters.
std::string without_trailing_slashes(std::string_view s);

// Removes the folder's contents depth first and then the folder; a link is removed itself,
// never followed. Failures are ignored.
void remove_tree(const std::filesystem::path& path);

class WorkingFolder {
 public:
  explicit WorkingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~WorkingFolder() {
    if (!kept_) remove_tree(path_);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  void keep() { kept_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace core::downloads
