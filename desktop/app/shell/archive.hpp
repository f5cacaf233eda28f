#pragma once
// Reading a release archive (tar in gzip) and unpacking it into a fresh folder. Every entry is
// checked before anything is written: no absolute paths, no "..", no link leading out of the
// folder or written through, no hard links, devices or other special files.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::archive {

struct Entry {
  enum class Type { File, Dir, Symlink };
  Type type = Type::File;
  // Relative, "/"-separated, without "." parts.
  std::string path;
  std::string link;
  std::string data;
  unsigned mode = 0644;
};

// The entries of a tar.gz archive that unpacks to at most `max_bytes`, or why it is refused.
std::expected<std::vector<Entry>, std::string> read_tar_gz(std::string_view bytes, std::size_t max_bytes);

// Creates `into` (it must not exist) and writes the entries there.
std::expected<void, std::string> unpack(const std::vector<Entry>& entries, const std::filesystem::path& into);

}  // namespace shell::archive
