/*
 * Turns a gzip-compressed tar held in memory into a checked list of entries, and writes such a
 * list into a new folder. `read_tar_gz` decompresses everything first, then walks the headers and
 * refuses the archive at the first entry that breaks a rule, so the caller gets the full list or
 * an error. The list is all that joins the two steps: `unpack` does not repeat the checks on names
 * and links, so it should be given only what `read_tar_gz` returned.
 */
#include "app/shell/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/fs/unique_fd.hpp"

namespace shell::archive {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> gunzip(std::string_view in, std::size_t max_bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("the release archive cannot be read"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(std::string("the release archive is not a gzip file"));
    }
    out.append(buf, sizeof buf - z.avail_out);
    // Tested after every chunk, so the output passes the limit by at most one 64 KiB buffer before
    // it is refused.
    if (out.size() > max_bytes) {
      inflateEnd(&z);
      return std::unexpected(std::string("the release archive is too large when unpacked"));
    }
    // Input used up with room left in the buffer means the stream wants more bytes than there are.
    // With a full buffer, output may still be pending, so the loop goes round again.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(std::string("the release archive is cut short"));
    }
  }
  inflateEnd(&z);
  return out;
}

// Skips leading blanks and NULs and stops at the first one after a digit: "0000644" gives 420. A
// blank field reads as 0, and any other character gives no value. The longest field passed in has
// 12 digits, or 36 bits, so the sum cannot overflow.
std::optional<std::uint64_t> octal(std::string_view field) {
  std::uint64_t v = 0;
  bool any = false;
  for (char c : field) {
    if (c == '\0' || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
    any = true;
  }
  return v;
}

// A tar field filled to its last byte has no terminator, so the scan is bounded by `n`.
std::string field(const char* p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  return std::string(p, len);
}

// Drops empty and "." parts, so "a//./b/" gives "a" and "b". A ".." is kept for the caller to
// judge.
std::vector<std::string> parts_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t at = s.find('/', start);
    if (at == std::string_view::npos) at = s.size();
    std::string part(s.substr(start, at - start));
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = at + 1;
  }
  return out;
}

// The pax records "path" and "linkpath" of an extended header.
void read_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link) {
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return;
    std::size_t len = 0;
    for (char c : data.substr(0, space)) len = len * 10 + static_cast<std::size_t>(c - '0');
    // The stated length counts its own digits, the space and the line feed. In "17 path=app/tool"
    // plus a line feed, the space is at 2 and the record is 17 - 2 - 2 = 13 characters. A length
    // with no room for a record would make that subtraction wrap, so reading ends here.
    if (len <= space + 1 || len > data.size()) return;
    std::string_view record = data.substr(space + 1, len - space - 2);  // without the line feed
    const std::size_t eq = record.find('=');
    if (eq != std::string_view::npos) {
      if (record.substr(0, eq) == "path") path = std::string(record.substr(eq + 1));
      if (record.substr(0, eq) == "linkpath") link = std::string(record.substr(eq + 1));
    }
    data.remove_prefix(len);
  }
}

std::string refuse(std::string_view name, std::string_view why) { return fmt::format("archive entry {} {}", name, why); }

}  // namespace

// Each round reads one 512-byte header and steps over its data. Types 'L', 'K' and 'x' yield no
// entry; they only store a long name or link target for the entry that follows. The list ends at
// the first all-zero block, and running out of bytes before one counts as cut short.
std::expected<std::vector<Entry>, std::string> read_tar_gz(std::string_view bytes, std::size_t max_bytes) {
  auto tar = gunzip(bytes, max_bytes);
  if (!tar) return std::unexpected(tar.error());
  std::vector<Entry> entries;
  std::set<std::string> seen;
  std::set<std::string> links;
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  std::size_t at = 0;
  while (true) {
    if (at + 512 > tar->size()) return std::unexpected(std::string("the release archive is cut short"));
    const char* h = tar->data() + at;
    if (std::all_of(h, h + 512, [](char c) { return c == '\0'; })) break;
    unsigned sum = 0;
    // The checksum is defined with its own eight bytes counted as spaces, so they are replaced
    // while summing.
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    const auto stated_sum = octal(std::string_view(h + 148, 8));
    const auto size = octal(std::string_view(h + 124, 12));
    if (!stated_sum || *stated_sum != sum || !size) return std::unexpected(std::string("the release archive is damaged"));
    const std::size_t data_at = at + 512;
    // Compared with the bytes that remain, not by adding to the offset, so a huge stated size
    // cannot wrap round.
    if (*size > tar->size() - data_at) return std::unexpected(std::string("the release archive is cut short"));
    const std::string_view data(tar->data() + data_at, static_cast<std::size_t>(*size));
    // Data is padded to whole blocks: 1300 bytes take 3 blocks, or 1536 bytes. If this lands past
    // the end, the test at the top of the loop catches it.
    at = data_at + ((static_cast<std::size_t>(*size) + 511) / 512) * 512;
    const char type = h[156];
    if (type == 'L') {
      long_name = field(data.data(), data.size());
      continue;
    }
    if (type == 'K') {
      long_link = field(data.data(), data.size());
      continue;
    }
    if (type == 'x') {
      read_pax(data, long_name, long_link);
      continue;
    }
    if (type == 'g') continue;
    std::string name = field(h, 100);
    const std::string prefix = std::string_view(h + 257, 5) == "ustar" ? field(h + 345, 155) : std::string();
    if (!prefix.empty()) name = prefix + "/" + name;
    // A stored long name replaces both prefix and short name. Taking it with `exchange` clears it,
    // so it applies to one entry only; the link target is taken the same way whatever the entry's
    // type.
    if (long_name) name = *std::exchange(long_name, std::nullopt);
    std::string link = long_link ? *std::exchange(long_link, std::nullopt) : field(h + 157, 100);

    if (name.starts_with('/')) return std::unexpected(refuse(name, "has an absolute path"));
    const auto parts = parts_of(name);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return std::unexpected(refuse(name, "holds \"..\""));
    if (type == '1') return std::unexpected(refuse(name, "is a hard link"));
    if (type == '3' || type == '4' || type == '6') return std::unexpected(refuse(name, "is a device or special file"));
    // '\0' and '7' are accepted alongside '0' and end up as ordinary files.
    if (type != '0' && type != '\0' && type != '7' && type != '5' && type != '2') {
      return std::unexpected(refuse(name, fmt::format("has the unknown type {:?}", type)));
    }
    if (parts.empty()) {
      if (type == '5') continue;  // the archive's own top folder, "./"
      return std::unexpected(refuse(name, "has no name"));
    }
    // Rebuilt from the parts, so "./a//b" and "a/b" count as the same path. For "a/b/c" the loop
    // tests "a" and then "a/b" against the links seen so far.
    std::string path;
    for (const auto& p : parts) {
      if (!path.empty()) {
        // Nothing may be written through a link of the archive.
        if (links.contains(path)) return std::unexpected(refuse(name, "lies below a link"));
        path += '/';
      }
      path += p;
    }
    // A folder may be listed again, but not at the path of a link; for other types any repeat is
    // refused.
    if ((!seen.insert(path).second && type != '5') || links.contains(path)) {
      return std::unexpected(refuse(name, "appears twice"));
    }
    Entry e;
    e.path = path;
    // Keeps only the permission bits, so 04755 becomes 0755. An unreadable mode falls back to
    // 0644.
    e.mode = static_cast<unsigned>(octal(std::string_view(h + 100, 8)).value_or(0644)) & 0777;
    if (type == '5') {
      e.type = Entry::Type::Dir;
    } else if (type == '2') {
      if (link.empty() || link.starts_with('/')) return std::unexpected(refuse(name, "links out of the staging folder"));
      // Resolved by its words; a ".." after another link of the archive would climb from that
      // link's target instead, so a target may pass through no other link.
      std::vector<std::string> resolved(parts.begin(), parts.end() - 1);
      const auto target = parts_of(link);
      for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != "..") {
          resolved.push_back(target[i]);
        } else if (resolved.empty()) {
          return std::unexpected(refuse(name, "links out of the staging folder"));
        } else {
          resolved.pop_back();
        }
        std::string so_far;
        for (const auto& r : resolved) so_far += (so_far.empty() ? "" : "/") + r;
        // Only the words before the last are tested; the target itself may be another link.
        if (i + 1 < target.size() && links.contains(so_far)) {
          return std::unexpected(refuse(name, "links through another link"));
        }
      }
      e.type = Entry::Type::Symlink;
      e.link = link;
      links.insert(path);
    } else {
      e.type = Entry::Type::File;
      e.data = std::string(data);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The folder must not exist yet, while its parent must, as only one level is made. An error
// returns at once and leaves in place what was already written.
std::expected<void, std::string> unpack(const std::vector<Entry>& entries, const fs::path& into) {
  std::error_code ec;
  if (!fs::create_directory(into, ec) || ec) {
    return std::unexpected(fmt::format("{}: {}", into.string(), ec ? ec.message() : "already exists"));
  }
  for (const auto& e : entries) {
    const fs::path place = into / e.path;
    // An archive need not list a folder before the files in it, so missing parents are made here.
    fs::create_directories(place.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", place.parent_path().string(), ec.message()));
    switch (e.type) {
      case Entry::Type::Dir:
        fs::create_directories(place, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", place.string(), ec.message()));
        break;
      case Entry::Type::Symlink:
        // The target is written as the archive gives it and need not exist yet, so a link may come
        // before its file.
        if (::symlink(e.link.c_str(), place.c_str()) != 0) {
          return std::unexpected(fmt::format("{}: {}", place.string(), std::strerror(errno)));
        }
        break;
      case Entry::Type::File: {
        // O_EXCL makes an existing path an error instead of overwriting it. The mode drops write
        // access for group and others and ensures the owner can read and write: 0777 becomes 0755
        // and 0444 becomes 0644, before the umask applies.
        tovelo_common::fs::UniqueFd fd(::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                             (e.mode & 0755) | 0600));
        if (!fd) return std::unexpected(fmt::format("{}: {}", place.string(), std::strerror(errno)));
        std::size_t done = 0;
        // A write may take fewer bytes than offered, so it continues from `done`, and an
        // interrupted call is repeated. An empty file skips the loop.
        while (done < e.data.size()) {
          const ssize_t n = ::write(fd.get(), e.data.data() + done, e.data.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return std::unexpected(fmt::format("{}: {}", place.string(), std::strerror(errno)));
          done += static_cast<std::size_t>(n);
        }
        break;
      }
    }
  }
  return {};
}

}  // namespace shell::archive
