#pragma once
// Freeing disk space without deleting anything at once: the scan of the cleanup categories, the
// clean that moves their items into a new holding folder and its undo, and the sweep that removes
// holding folders left unchanged for seven days.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/runtime/runtime.hpp"
#include "common/clock/clock.hpp"

namespace functions::cleanup {

inline constexpr std::int64_t kInstallerAge = 1'209'600;  // 14 days, in seconds
inline constexpr std::int64_t kHoldingAge = 604'800;      // 7 days, in seconds

// The category folders and the holding root of one kind of system, all below one home folder.
struct Layout {
  std::filesystem::path home;
  std::filesystem::path caches, logs, installers, trash;
  std::filesystem::path holding_root;
  // Extensions (lower case, without the dot) of the installers that "installers" moves.
  std::vector<std::string> installer_kinds;
};

// The Mac's: Library/Caches, Library/Logs, Downloads, .Trash and
// Library/Application Support/app.tovelo/holding.
Layout mac_layout(const std::filesystem::path& home);
// This system's counterparts, from the XDG variables (`env` reads one; nothing when unset): the
// cache folder, the state folder's "log", Downloads (with this system's installer kinds next to the
// Mac's), the trash's files, and "holding" in the app's data folder.
Layout linux_layout(const std::filesystem::path& home,
                    const std::function<std::optional<std::string>(const char*)>& env);
// The layout of the system this program runs on.
Layout this_layout(const std::filesystem::path& home);

// HOME when it is valid UTF-8 and at least two bytes long.
std::optional<std::filesystem::path> home_folder();
// The layout of this system below HOME, or the error "no_home".
std::expected<Layout, core::runtime::BuiltinError> layout_from_environment();

inline constexpr std::string_view kCategories[] = {"caches", "logs", "installers", "trash"};
std::optional<std::filesystem::path> category_dir(const Layout& layout, std::string_view category);
// The category's items: the direct children of its folder that count, sorted by path.
std::vector<std::filesystem::path> entries(const Layout& layout, std::string_view category, std::int64_t now_ms);
// Bytes below `path`, links not followed and counted 0; what cannot be read counts 0.
std::uint64_t dir_size(const std::filesystem::path& path);

// "YYYYMMDD-HHMMSS" of the time (UTC); a time before 1970 counts as 1970-01-01 00:00:00.
std::string holding_id(std::int64_t now_ms);
bool is_holding_id(std::string_view name);

nlohmann::json scan(const Layout& layout, std::int64_t now_ms);
nlohmann::json clean(const Layout& layout, const std::vector<std::string>& categories, std::int64_t now_ms);
core::runtime::BuiltinResult restore(const Layout& layout, std::string_view id);

// Removes the real holding folders below a real (not linked) root that were last changed at least
// seven days before `now_ms`; gives how many it removed.
std::uint64_t sweep_folder(const std::filesystem::path& root, std::int64_t now_ms);
// Sweeps once now, then every six hours on the thread "holding-sweep" for the life of the process.
void keep_sweeping_folder(std::filesystem::path root);

using LayoutSource = std::function<std::expected<Layout, core::runtime::BuiltinError>()>;

class Scan final : public core::runtime::Builtin {
 public:
  explicit Scan(LayoutSource layout = layout_from_environment,
                std::shared_ptr<tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock())
      : layout_(std::move(layout)), clock_(std::move(clock)) {}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;

 private:
  LayoutSource layout_;
  std::shared_ptr<tovelo_common::clock::Clock> clock_;
};

class Clean final : public core::runtime::Builtin {
 public:
  explicit Clean(LayoutSource layout = layout_from_environment,
                 std::shared_ptr<tovelo_common::clock::Clock> clock = tovelo_common::clock::system_clock())
      : layout_(std::move(layout)), clock_(std::move(clock)) {}
  // {"categories": ["caches", "logs", "installers"]}
  core::runtime::BuiltinResult run(const nlohmann::json& params) const override;
  // {"result": {"holding_id": ...}}: moves the held items back.
  core::runtime::BuiltinResult undo(const nlohmann::json& undo_data) const override;

 private:
  LayoutSource layout_;
  std::shared_ptr<tovelo_common::clock::Clock> clock_;
};

}  // namespace functions::cleanup
