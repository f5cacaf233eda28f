#pragma once
// Whole-file reads with the two failures callers tell apart: absent, or present but unreadable.

#include <expected>
#include <filesystem>
#include <string>

namespace tovelo_common::fs {

struct FileError {
  enum class Kind { Missing, Read };
  Kind kind;
  std::string system_error;  // the system's error text (empty for Missing)
};

// Reads the file at `path` whole. Any failure to get the file's status counts as absence.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` and renames it into place.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tovelo_common::fs
