#pragma once
// Whole-file reads with the failures callers tell apart: absent, present but unreadable, or not
// read within the caller's deadline. Only regular files are read, and never more than a cap, so a
// FIFO, a device or a link to one can neither hang the reader nor fill its memory.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tovelo_common::fs {

struct FileError {
  enum class Kind { Missing, Read, TimedOut };
  Kind kind;
  std::string system_error;  // the system's error text, or ours (empty for Missing and TimedOut)
};

struct ReadRules {
  // Larger files are refused, whatever their size says.
  std::size_t max_bytes = std::size_t{16} << 20;
  // false: a symbolic link as the last component is refused.
  bool follow_links = true;
  // When set, the file must be owned by root or by this user, writable by nobody else, and
  // readable by this user: what another user can change or could not read is refused.
  std::optional<uid_t> trusted_for;
  // Reading past this instant ends with TimedOut.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Reads the file at `path` whole. Any failure to get the file's status counts as absence.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path, const ReadRules& rules = {});

// Writes `bytes` to a temporary file beside `path` and renames it into place.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tovelo_common::fs
