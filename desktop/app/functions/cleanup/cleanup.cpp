/*
 * Measures what can be cleared from a user's folders, moves it aside and can move it back.
 * Cleaning deletes nothing: it renames entries into a holding folder named by the time, and its
 * result carries the id that undo later hands to the restore. Only the sweep deletes, once a
 * holding folder is old enough, and that ends the chance to undo. The folders come in as a layout
 * and the time as a number, so the same steps serve both platforms.
 */
#include "app/functions/cleanup/cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/core/time/time.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace functions::cleanup {

namespace fs = std::filesystem;
using core::runtime::BuiltinError;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::string_view kLogTarget = "tovelo_desktop_lib::functions::cleanup";

// Whole seconds and the nanoseconds cut to milliseconds: 12 s and 345678901 ns give 12345.
std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// A category without a line of its own falls through to the Trash note, so a new one must be added
// above it.
const char* note_of(std::string_view category) {
  if (category == "caches") return "Apps rebuild their caches as needed; some may open a little slower once.";
  if (category == "logs") return "Old log files; nothing an app needs.";
  if (category == "installers") return "Disk images and installer packages in Downloads older than two weeks.";
  return "Emptying the Trash cannot be undone.";
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters pass
    // untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Moves `from` to `to` unless something is there already; never replaces.
bool move_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one step, so nothing can appear at the target in between. A
  // rename can't cross file systems: that fails too, and callers count the entry as skipped and
  // leave it where it was.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Sum of the sizes below the open folder `fd` (which this call closes).
std::uint64_t folder_size(int fd) {
  // On success the stream owns the descriptor and closing the stream closes both; on failure it
  // still has to be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::uint64_t total = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are neither counted nor followed, so nothing outside the folder is added and a loop of
    // links can't trap the walk.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<std::uint64_t>(st.st_size);
      continue;
    }
    // Opened relative to the folder in hand and never through a link, even if the entry was
    // exchanged since the check above. Pipes, sockets and devices fail to open as folders and
    // count nothing. Each level keeps a descriptor open, so a tree too deep for the limit is
    // counted in part.
    const int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) total += folder_size(child);
  }
  ::closedir(dir);
  return total;
}

nlohmann::json category_result(std::string_view category, std::uint64_t bytes, std::size_t items) {
  // Whole mebibytes, rounded down: a category just under 1 MiB shows 0 but still has its item
  // count.
  return {{"category", category}, {"size_mb", bytes / kMiB}, {"items", items}, {"note", note_of(category)}};
}

}  // namespace

// The values are given by position, so their order has to follow the layout's fields.
Layout mac_layout(const fs::path& home) {
  return Layout{home,
                home / "Library/Caches",
                home / "Library/Logs",
                home / "Downloads",
                home / ".Trash",
                home / "Library/Application Support/app.tovelo/holding",
                {"dmg", "pkg"}};
}

// The environment comes in as a function. An absolute XDG_CACHE_HOME is used as it stands; an
// unset, empty or relative one gives ".cache" in the home folder.
Layout linux_layout(const fs::path& home, const std::function<std::optional<std::string>(const char*)>& env) {
  const auto base = [&](const char* var, const char* fallback) {
    const auto v = env(var);
    // The XDG rules ignore relative paths.
    return v && v->starts_with('/') ? fs::path(*v) : home / fallback;
  };
  const fs::path data = base("XDG_DATA_HOME", ".local/share");
  return Layout{home,
                base("XDG_CACHE_HOME", ".cache"),
                base("XDG_STATE_HOME", ".local/state") / "log",
                home / "Downloads",
                data / "Trash/files",
                data / "app.tovelo.desktop/holding",
                {"dmg", "pkg", "deb", "rpm", "appimage", "flatpak", "flatpakref", "snap"}};
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const std::string_view h(home);
  // The length check refuses an empty value and a bare "/", so the root of the file system is
  // never taken for a home folder.
  if (h.size() < 2 || !tovelo_common::text::is_valid_utf8(h)) return std::nullopt;
  return fs::path(h);
}

std::expected<Layout, BuiltinError> layout_from_environment() {
  const auto home = home_folder();
  if (!home) return std::unexpected(BuiltinError{"no_home", "The home folder is unknown."});
  return this_layout(*home);
}

std::optional<fs::path> category_dir(const Layout& l, std::string_view category) {
  if (category == "caches") return l.caches;
  if (category == "logs") return l.logs;
  if (category == "installers") return l.installers;
  if (category == "trash") return l.trash;
  return std::nullopt;
}

// Lists the direct children of a category's folder that may be cleaned; scan and clean both use
// it, so they apply the same rules. A folder that is missing or can't be read gives an empty list.
std::vector<fs::path> entries(const Layout& l, std::string_view category, std::int64_t now_ms) {
  const auto dir = category_dir(l, category);
  if (!dir) return {};
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!tovelo_common::text::is_valid_utf8(name) || name == ".DS_Store" || name == ".localized") continue;
    if (category == "installers") {
      const std::size_t dot = name.rfind('.');
      // The kind is what follows the last dot: "Tool.DMG" counts as dmg, while "README" and ".dmg"
      // are passed over.
      if (name == ".." || dot == std::string::npos || dot == 0) continue;
      const std::string kind = ascii_lower(std::string_view(name).substr(dot + 1));
      if (std::find(l.installer_kinds.begin(), l.installer_kinds.end(), kind) == l.installer_kinds.end()) continue;
      struct stat st {};
      // The age limit is in seconds, the clock in milliseconds. This call follows links, so for a
      // link the age of its target counts.
      if (::stat(it->path().c_str(), &st) != 0 || now_ms - mtime_ms(st) < kInstallerAge * 1000) continue;
    }
    out.push_back(it->path());
  }
  // Directory order is not fixed; sorting gives the same sequence for the same content.
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t dir_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? 0 : folder_size(fd);
}

std::string holding_id(std::int64_t now_ms) {
  // Keeps the first fourteen digits of the timestamp, year down to second, and sets a dash after
  // the eighth, which is the form that the check below accepts. A negative time counts as 0.
  std::string digits;
  for (char c : core::time::iso8601(std::max<std::int64_t>(now_ms, 0))) {
    if (c >= '0' && c <= '9' && digits.size() < 14) digits.push_back(c);
  }
  digits.insert(8, 1, '-');
  return digits;
}

bool is_holding_id(std::string_view name) {
  // Eight digits, a dash and six digits. The id is joined to the holding root as a path, and a
  // name of this form has no slash or dots that could lead out of it. The sweep uses the same
  // check to leave other folders alone.
  if (name.size() != 15 || name[8] != '-') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

nlohmann::json scan(const Layout& l, std::int64_t now_ms) {
  nlohmann::json categories = nlohmann::json::array();
  std::uint64_t total = 0;
  for (std::string_view category : kCategories) {
    const auto items = entries(l, category, now_ms);
    std::uint64_t bytes = 0;
    for (const fs::path& p : items) bytes += dir_size(p);
    total += bytes;
    categories.push_back(category_result(category, bytes, items.size()));
  }
  // The total is summed in bytes before dividing, so it can exceed the sum of the parts shown: two
  // categories of 1.6 MiB show 1 each and a total of 3.
  return {{"categories", std::move(categories)}, {"total_mb", total / kMiB}, {"held_mb", dir_size(l.holding_root) / kMiB}};
}

// Moves each entry whole, by rename. A failed entry is counted and the rest go on. The id is
// returned even when nothing was moved; if no folder was made for it, restoring it reports that
// the holding folder is gone.
nlohmann::json clean(const Layout& l, const std::vector<std::string>& categories, std::int64_t now_ms) {
  const std::string id = holding_id(now_ms);
  const fs::path folder = l.holding_root / id;
  std::uint64_t items = 0;
  std::uint64_t held = 0;
  std::uint64_t skipped = 0;
  for (const std::string& category : categories) {
    // The Trash and unknown names are passed over without counting as skipped.
    if (category != "caches" && category != "logs" && category != "installers") continue;
    const fs::path dest = folder / category;
    for (const fs::path& entry : entries(l, category, now_ms)) {
      const fs::path name = entry.filename();
      std::error_code ec;
      if (name.empty() || name == "." || name == "..") {
        ++skipped;
        continue;
      }
      // Made only once there is an entry to move, so an empty category leaves no folder behind.
      fs::create_directories(dest, ec);
      if (ec) {
        ++skipped;
        continue;
      }
      // Measured before the move, because afterwards nothing is left at this path.
      const std::uint64_t size = dir_size(entry);
      // A second clean in the same second shares the folder: what it already holds is kept.
      if (move_no_replace(entry, dest / name)) {
        ++items;
        held += size;
      } else {
        ++skipped;
      }
    }
  }
  return {{"holding_id", id}, {"items", items}, {"held_mb", held / kMiB}, {"skipped", skipped}};
}

// The reverse of a clean: each held entry goes back to its category's folder under its old name.
// What can't go back stays held, so a later restore can try again until the sweep takes it.
core::runtime::BuiltinResult restore(const Layout& l, std::string_view id) {
  if (!is_holding_id(id)) return std::unexpected(BuiltinError{"bad_undo_data", "No holding folder id."});
  const fs::path folder = l.holding_root / std::string(id);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(
        BuiltinError{"holding_gone", "The holding folder is gone: it was emptied, or its seven days are over."});
  }
  std::uint64_t restored = 0;
  std::uint64_t skipped = 0;
  for (std::string_view category : {"caches", "logs", "installers"}) {
    const fs::path held = folder / std::string(category);
    std::vector<fs::path> children;
    ec.clear();
    // The children are listed first and moved afterwards, so the folder doesn't change during the
    // walk.
    for (fs::directory_iterator it(held, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    // A category that wasn't cleaned has no folder here, which is no error. A listing that broke
    // off partway still restores what it found.
    if (ec && children.empty()) continue;
    // The three names of this loop all have a folder in the layout, so there is a value to take.
    const fs::path home_dir = *category_dir(l, category);
    std::error_code ignored;
    fs::create_directories(home_dir, ignored);
    for (const fs::path& child : children) {
      // Something of the same name in its place now stays; the held item waits for the sweep.
      if (move_no_replace(child, home_dir / child.filename())) {
        ++restored;
      } else {
        ++skipped;
      }
    }
    fs::remove(held, ignored);  // only when empty
  }
  std::error_code ignored;
  // Succeeds only when all the category folders are gone; otherwise the holding folder stays with
  // what is left.
  fs::remove(folder, ignored);
  return nlohmann::json{{"restored", restored}, {"skipped", skipped}};
}

// Removes holding folders past their age and returns how many went. Names are collected first and
// deleted after the listing is closed. A folder that can't be fully removed isn't counted and is
// met again on the next sweep.
std::uint64_t sweep_folder(const fs::path& root, std::int64_t now_ms) {
  // Only a real folder is swept: a root that is a link could point anywhere.
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::vector<std::string> old;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!tovelo_common::text::is_valid_utf8(name) || !is_holding_id(name)) continue;
    struct stat child {};
    if (::fstatat(::dirfd(dir), e->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(child.st_mode)) continue;
    // A folder's modification time moves when an entry directly inside it is added or removed, so
    // a partial restore that empties a category starts the age again.
    if (now_ms - mtime_ms(child) >= kHoldingAge * 1000) old.emplace_back(name);
  }
  ::closedir(dir);
  std::uint64_t removed = 0;
  for (const std::string& name : old) {
    std::error_code ec;
    fs::remove_all(root / name, ec);
    if (!ec) ++removed;
  }
  return removed;
}

void keep_sweeping_folder(fs::path root) {
  const auto sweep = [](const fs::path& r) {
    const std::uint64_t n = sweep_folder(r, tovelo_common::clock::system_clock()->wall_ms());
    if (n > 0) tovelo_common::log::get(kLogTarget)->info("removed {} holding folder(s) older than seven days", n);
  };
  // The first sweep runs on the caller's thread and ends before this returns. It must come before
  // the thread starts, because the path is moved into it.
  sweep(root);
  try {
    // The thread owns its copy of the path and is detached, so it runs until the process ends. If
    // it can't be started, the sweep above has still been done and only the repeats are lost.
    std::thread([root = std::move(root), sweep] {
      ::pthread_setname_np(::pthread_self(), "holding-sweep");
      while (true) {
        std::this_thread::sleep_for(std::chrono::hours(6));
        sweep(root);
      }
    }).detach();
  } catch (const std::system_error& e) {
    tovelo_common::log::get(kLogTarget)->warn("no holding-folder sweep while the app runs: {}", e.what());
  }
}

core::runtime::BuiltinResult Scan::run(const nlohmann::json& /*params*/) const {
  const auto layout = layout_();
  if (!layout) return std::unexpected(layout.error());
  return scan(*layout, clock_->wall_ms());
}

core::runtime::BuiltinResult Clean::run(const nlohmann::json& params) const {
  std::vector<std::string> categories;
  if (params.is_object()) {
    if (const auto it = params.find("categories"); it != params.end() && it->is_array()) {
      for (const auto& c : *it) {
        // Values that aren't strings are dropped. A missing or wrongly typed list ends up empty
        // and is refused below; unknown names pass here and are ignored by the clean.
        if (c.is_string()) categories.push_back(c.get<std::string>());
      }
    }
  }
  if (categories.empty()) return std::unexpected(BuiltinError{"bad_params", "Choose at least one category."});
  const auto layout = layout_();
  if (!layout) return std::unexpected(layout.error());
  return clean(*layout, categories, clock_->wall_ms());
}

core::runtime::BuiltinResult Clean::undo(const nlohmann::json& undo_data) const {
  // Points into the undo data without copying. The expected shape is the clean's own result under
  // "result"; the form of the id is checked by the restore.
  const nlohmann::json* id = nullptr;
  if (undo_data.is_object()) {
    if (const auto r = undo_data.find("result"); r != undo_data.end() && r->is_object()) {
      if (const auto h = r->find("holding_id"); h != r->end() && h->is_string()) id = &*h;
    }
  }
  if (id == nullptr) return std::unexpected(BuiltinError{"bad_undo_data", "No holding folder id."});
  const auto layout = layout_();
  if (!layout) return std::unexpected(layout.error());
  return restore(*layout, id->get_ref<const std::string&>());
}

}  // namespace functions::cleanup
