#pragma once
// Test support shared by every component's tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace tovelo_testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// The project's shared/ folder (beside the project root) and the project root.
std::filesystem::path shared_dir();
std::filesystem::path source_dir();

}  // namespace tovelo_testing
