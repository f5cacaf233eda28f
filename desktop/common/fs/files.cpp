#include "common/fs/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovelo_common::fs {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(FileError{FileError::Kind::Missing, {}});
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(FileError{FileError::Kind::Read, std::strerror(errno)});
  if (::fstat(f.fd, &st) != 0) return std::unexpected(FileError{FileError::Kind::Read, std::strerror(errno)});
  if (S_ISDIR(st.st_mode)) return std::unexpected(FileError{FileError::Kind::Read, std::strerror(EISDIR)});
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{FileError::Kind::Read, std::strerror(errno)});
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp-XXXXXX";
  std::string name = tmp.string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  Fd f{fd};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::unlink(name.c_str());
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::rename(name.c_str(), path.c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(name.c_str());
    return std::unexpected(err);
  }
  return {};
}

}  // namespace tovelo_common::fs
