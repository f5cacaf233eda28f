/*
 * Gives tests temporary folders and whole-file reads and writes in binary mode. Trouble while
 * creating a folder or opening a file for writing throws, so a test stops at its set-up.
 */
#include "testing/support.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovelo_testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string;
  // afterwards it holds the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovelo-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports failure without throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::filesystem::path shared_dir() { return TOVELO_SHARED_DIR; }
std::filesystem::path source_dir() { return TOVELO_SOURCE_DIR; }

}  // namespace tovelo_testing
