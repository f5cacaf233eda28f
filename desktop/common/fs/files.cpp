/*
 * Reads a whole regular file under the caller's rules, and replaces a file by way of a temporary
 * one. The reader looks at the path first to tell absence from other failures, then repeats the
 * status call on the open descriptor and bases its checks on that. Failures come back as values,
 * and the descriptor is closed on each way out.
 */
#include "common/fs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/fs/unique_fd.hpp"

namespace tovelo_common::fs {

std::string system_text(int error_number) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  return std::string(::strerror_r(error_number, buf, sizeof buf));
}

namespace {

FileError read_error(std::string text) { return FileError{FileError::Kind::Read, std::move(text)}; }

// Gives the first rule the file breaks, or nothing. A root-owned file is judged by its read bit
// for others, without regard to groups: mode 0644 passes for an ordinary user, 0640 does not.
std::optional<std::string> untrusted(const struct stat& st, uid_t user) {
  if (st.st_uid != 0 && st.st_uid != user) return fmt::format("owned by user {}", st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("writable by others");
  const bool readable = st.st_uid == user ? (st.st_mode & S_IRUSR) != 0 : (st.st_mode & S_IROTH) != 0;
  if (!readable) return std::string("not readable by its user");
  return std::nullopt;
}

}  // namespace

std::expected<std::string, FileError> read_file(const std::filesystem::path& path, const ReadRules& rules) {
  struct stat st {};
  // With links refused, lstat still finds the link itself, so the failure comes from the open as a
  // Read error and not as Missing.
  const int status = rules.follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (status != 0) return std::unexpected(FileError{FileError::Kind::Missing, {}});
  // Non-blocking, so opening a FIFO returns at once; the status of what was opened decides.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (rules.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd f(::open(path.c_str(), flags));
  if (!f) return std::unexpected(read_error(system_text(errno)));
  if (::fstat(f.get(), &st) != 0) return std::unexpected(read_error(system_text(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_error(system_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(read_error("not a regular file"));
  if (rules.trusted_for) {
    if (auto why = untrusted(st, *rules.trusted_for)) return std::unexpected(read_error(*why));
  }
  const auto too_large = [&] { return read_error(fmt::format("larger than {} bytes", rules.max_bytes)); };
  // An early refusal that also bounds the reserve below. A size of 0 proves nothing, since some
  // system files report it and still have content, so the loop counts for itself.
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > rules.max_bytes) return std::unexpected(too_large());
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // Checked between reads, and again after an interrupted one; a read already under way is not
    // cut short.
    if (rules.deadline && std::chrono::steady_clock::now() >= *rules.deadline) {
      return std::unexpected(FileError{FileError::Kind::TimedOut, {}});
    }
    // One byte past the cap tells a file that grew after its status was read.
    const std::size_t room = std::min(sizeof buf, rules.max_bytes + 1 - out.size());
    ssize_t n = ::read(f.get(), buf, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error(system_text(errno)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // With a cap of 10, a 10-byte file passes because the next read gives 0; an eleventh byte
    // makes the size 11 and is refused.
    if (out.size() > rules.max_bytes) return std::unexpected(too_large());
  }
  return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  // mkstemp needs the six trailing X and fills them in. Staying in the same directory keeps the
  // rename within one filesystem.
  tmp += ".tmp-XXXXXX";
  std::string name = tmp.string();
  UniqueFd f(::mkstemp(name.data()));
  if (!f) return std::unexpected(system_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before the unlink, which may overwrite errno.
      std::string err = system_text(errno);
      ::unlink(name.c_str());
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // The bytes are synced before the rename, so the final name is not moved onto data still waiting
  // to be written.
  if (::fsync(f.get()) != 0 || ::rename(name.c_str(), path.c_str()) != 0) {
    std::string err = system_text(errno);
    ::unlink(name.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace tovelo_common::fs
