/*
 * Finds, checks and clears out UI packages, which are folders named after their version inside the
 * data folder. pick walks installed_versions from newest to oldest, skips folders that are not
 * newer than the built-in version or are marked as failed, and returns the first one that
 * verify_package accepts and whose manifest names the same version. verify_package checks the
 * signature over the raw manifest bytes before parsing them, then holds each listed file to its
 * stated size and hash. prune removes older versions and unfinished leftovers.
 */
#include "app/shell/ui_package.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "app/core/http/downloads.hpp"
#include "common/fs/files.hpp"
#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace shell::ui_package {

namespace fs = std::filesystem;
namespace json = tovelo_common::json;
using core::downloads::remove_tree;
using core::downloads::split;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  // Fetched at the first call and kept; a namespace-scope variable would be fetched before main
  // has set up logging.
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::shell::ui_package");
  return l;
}

// A package may not hold more than a download may bring, so a planted manifest cannot make the
// check read a huge file.
constexpr std::uint64_t max_file_bytes = 52'428'800;

tovelo_common::fs::ReadRules capped(std::size_t max_bytes, bool follow_links = true) {
  tovelo_common::fs::ReadRules r;
  r.max_bytes = max_bytes;
  r.follow_links = follow_links;
  return r;
}

UiError invalid(std::string message) { return UiError{UiError::Kind::Invalid, std::move(message), std::nullopt}; }
UiError io(std::string text) { return UiError{UiError::Kind::Io, std::move(text), std::nullopt}; }

std::string io_text(const tovelo_common::fs::FileError& e) {
  if (e.kind == tovelo_common::fs::FileError::Kind::Missing) return "No such file or directory (os error 2)";
  return e.system_error;
}

UiFile read_file_entry(json::Reader& r) {
  UiFile f;
  r.begin_object("struct UiFile");
  json::ObjectFields fields(r, {"path", "sha256", "size"});
  while (auto key = r.next_key()) {
    if (!fields.take(*key)) {
      // An unknown key is not an error, but its value must be consumed before next_key can go on.
      r.skip_value();
    } else if (*key == "path") {
      f.path = r.read_string();
    } else if (*key == "sha256") {
      f.sha256 = r.read_string();
    } else {
      f.size = r.read_u64();
    }
  }
  fields.require({"path", "sha256", "size"});
  return f;
}

}  // namespace

std::string UiError::text() const {
  switch (kind) {
    case Kind::Signature: return "signature: " + (signature ? signature->text() : detail);
    case Kind::Manifest: return "manifest: " + detail;
    case Kind::Invalid:
    case Kind::Io: return detail;
  }
  return detail;
}

// Stricter than parse_version: exactly three groups of one to nine digits. "1.2.3" passes, "1.2"
// and "1.2.3-rc1" do not. An accepted text holds only digits and dots, so it also serves as a
// single folder name.
bool version_ok(std::string_view v) {
  const auto parts = split(v, '.');
  if (parts.size() != 3) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
    return !p.empty() && p.size() <= 9 && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// Reports no errors: a part that is missing, not a number or too large counts as 0, and everything
// from the first "-" on is dropped. "1.4.0-rc1" gives {1, 4, 0}, so it compares equal to "1.4.0",
// and "2.x" gives {2, 0, 0}.
std::array<std::uint64_t, 3> parse_version(std::string_view v) {
  v = v.substr(0, v.find('-'));
  std::array<std::uint64_t, 3> out{0, 0, 0};
  const auto parts = split(v, '.');
  for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.starts_with('+')) p.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    out[i] = (p.empty() || ec != std::errc() || end != p.data() + p.size()) ? 0 : n;
  }
  return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  // Compares number by number from the first part on, so 1.10.0 is greater than 1.9.0.
  return parse_version(a) <=> parse_version(b);
}

// Decides on the text alone: "assets/app.js" passes, while "/x", "a/../b" and a path with a
// backslash fail. Links on disk are left to no_link_below.
bool safe_relative(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.find('\\') != std::string_view::npos) return false;
  const auto parts = split(path, '/');
  return std::none_of(parts.begin(), parts.end(),
                      [](std::string_view p) { return p.empty() || p == "." || p == ".."; });
}

std::expected<UiManifest, std::string> read_manifest(std::string_view bytes) {
  auto r = json::read(bytes, [](json::Reader& rd) {
    UiManifest m;
    rd.begin_object("struct UiManifest");
    json::ObjectFields fields(rd, {"format", "version", "min_core", "files"});
    while (auto key = rd.next_key()) {
      if (!fields.take(*key)) {
        rd.skip_value();
      } else if (*key == "format") {
        m.format = rd.read_u32();
      } else if (*key == "version") {
        m.version = rd.read_string();
      } else if (*key == "min_core") {
        m.min_core = rd.read_string();
      } else {
        rd.begin_array("a sequence");
        while (rd.next_element()) m.files.push_back(read_file_entry(rd));
      }
    }
    fields.require({"format", "version", "min_core", "files"});
    return m;
  });
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

// Tests each step below root, so for "a/b.js" first a, then a/b.js; root itself is not tested. A
// step that lstat cannot read counts as no link, which leaves a missing file to the read that
// follows.
bool no_link_below(const fs::path& root, std::string_view rel) {
  fs::path at = root;
  for (std::string_view part : split(rel, '/')) {
    at /= std::string(part);
    struct stat st{};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// Gives no value for a link or a failed read. The path is joined as it stands and the stated size
// is the read limit, so file must come from a manifest that verify_package accepted.
std::optional<std::string> read_listed(const fs::path& dir, const UiFile& file) {
  if (!no_link_below(dir, file.path)) return std::nullopt;
  auto bytes = tovelo_common::fs::read_file(dir / file.path, capped(file.size, false));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<UiManifest, UiError> verify_package(const fs::path& dir, std::string_view key_set,
                                                  std::string_view app_version) {
  auto manifest_bytes = tovelo_common::fs::read_file(dir / manifest_file, capped(std::size_t{1} << 20));
  if (!manifest_bytes) return std::unexpected(io(io_text(manifest_bytes.error())));
  auto sig = tovelo_common::fs::read_file(dir / signature_file, capped(std::size_t{16} << 10));
  if (!sig) return std::unexpected(io(io_text(sig.error())));
  if (!tovelo_common::text::is_valid_utf8(*sig)) return std::unexpected(io("stream did not contain valid UTF-8"));
  // The signature covers the exact bytes read, so it is checked before parsing; a manifest that
  // fails here never reaches read_manifest.
  if (auto ok = tovelo_common::signing::verify_catalog_signature(*manifest_bytes, *sig, key_set); !ok) {
    return std::unexpected(UiError{UiError::Kind::Signature, {}, ok.error()});
  }
  auto m = read_manifest(*manifest_bytes);
  if (!m) return std::unexpected(UiError{UiError::Kind::Manifest, m.error(), std::nullopt});
  if (m->format != 1) return std::unexpected(invalid(fmt::format("unknown format {}", m->format)));
  if (!version_ok(m->version) || !version_ok(m->min_core)) return std::unexpected(invalid("bad version or min_core"));
  if (std::none_of(m->files.begin(), m->files.end(), [](const UiFile& f) { return f.path == "index.html"; })) {
    return std::unexpected(invalid("no index.html"));
  }
  if (newer(m->min_core, app_version)) {
    return std::unexpected(invalid(fmt::format("needs app version {} or newer", m->min_core)));
  }
  for (const UiFile& f : m->files) {
    // The path is checked as text first, before it is joined to dir and looked up on disk.
    if (!safe_relative(f.path)) return std::unexpected(invalid(fmt::format("unsafe path {}", f.path)));
    // A link could make a verified name show bytes from anywhere.
    if (!no_link_below(dir, f.path)) return std::unexpected(invalid(fmt::format("{} is a symbolic link", f.path)));
    // Must come before the read, because the stated size becomes the read limit.
    if (f.size > max_file_bytes) return std::unexpected(invalid(fmt::format("{} has changed", f.path)));
    auto bytes = tovelo_common::fs::read_file(dir / f.path, capped(f.size, false));
    if (!bytes) {
      // Larger than its stated size: the file was changed, not unreadable.
      struct stat st{};
      if (::lstat((dir / f.path).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<std::uint64_t>(st.st_size) != f.size) {
        return std::unexpected(invalid(fmt::format("{} has changed", f.path)));
      }
      return std::unexpected(io(io_text(bytes.error())));
    }
    // A shorter file stays within the limit, so its length is compared too: with a stated size of
    // 100, a file of 80 bytes is refused here. The hash is compared as text, so the manifest must
    // spell it exactly as sha256_hex does.
    if (bytes->size() != f.size || tovelo_common::signing::sha256_hex(*bytes) != f.sha256) {
      return std::unexpected(invalid(fmt::format("{} has changed", f.path)));
    }
  }
  return std::move(*m);
}

std::vector<std::string> installed_versions(const fs::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(data_dir / packages_folder, ec);
  // A folder that is missing or cannot be opened means no packages, not an error.
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_directory(it->path(), sec)) continue;  // follows a link to a folder
    std::string name = it->path().filename().string();
    if (!tovelo_common::text::is_valid_utf8(name) || !version_ok(name)) continue;
    names.push_back(std::move(name));
  }
  // Names with equal numbers, such as "1.2.3" and "01.2.3", keep the order in which the directory
  // gave them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return newer(a, b); });
  return names;
}

std::optional<Picked> pick(const fs::path& data_dir, std::string_view key_set, std::string_view builtin_version) {
  for (const std::string& name : installed_versions(data_dir)) {
    if (!newer(name, builtin_version)) continue;
    const fs::path folder = data_dir / packages_folder / name;
    if (is_failed(folder)) {
      logger()->warn("ignoring UI package {}: its screens did not start last time", name);
      continue;
    }
    auto m = verify_package(folder, key_set, builtin_version);
    if (!m) {
      logger()->warn("ignoring UI package {}: {}", name, m.error().text());
      continue;
    }
    // Compared as text, so a folder "01.2.3" holding version "1.2.3" is refused although the
    // numbers are equal. The order of the search rests on the folder name, so it must be the
    // package's real version.
    if (m->version != name) {
      logger()->warn("ignoring UI package folder {}: it says it is {}", name, m->version);
      continue;
    }
    return Picked{name, folder, std::move(*m)};
  }
  return std::nullopt;
}

bool is_failed(const fs::path& package_dir) {
  std::error_code ec;
  return fs::exists(package_dir / failed_marker, ec) && !ec;
}

void prune(const fs::path& data_dir, std::size_t keep) {
  const fs::path root = data_dir / packages_folder;
  const auto names = installed_versions(data_dir);
  // names is newest first: with keep 2 and 1.4.0, 1.3.0 and 1.2.0 installed, only 1.2.0 is
  // removed. Packages are counted by folder name, without verification.
  for (std::size_t i = keep; i < names.size(); ++i) remove_tree(root / names[i]);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = tovelo_common::text::lossy_utf8(it->path().filename().string());
    if (tovelo_common::text::char_count(name) >= 4 && name.ends_with(".tmp")) leftovers.push_back(it->path());
  }
  // Removed only after the loop, so the folder does not change under the iterator.
  for (const auto& p : leftovers) remove_tree(p);
}

}  // namespace shell::ui_package
