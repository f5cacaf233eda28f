// The cleanup on temporary homes: scan sizes, clean and undo round trips, collisions without
// overwriting, the installers' age rule and the sweep's age and link rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/functions/cleanup/cleanup.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/support.hpp"

namespace cleanup = functions::cleanup;
namespace fs = std::filesystem;
using core::runtime::BuiltinError;

namespace {

// Each test lays out a temporary home and runs the cleanup on it with a clock fixed at this
// instant, so ages and holding ids are predictable. A clean moves entries into a folder named by
// the time, an undo moves them back by that id, and a sweep removes folders that have grown old.
// The tests check the returned figures and also the files on disk, since an entry that can't be
// moved has to be counted as skipped and stay unharmed.
constexpr std::int64_t kNow = 1769850307042;  // 2026-01-31T09:05:07.042Z

// Sets both times, and on a link it sets the link's own, not its target's. The milliseconds are
// split into seconds and nanoseconds, so kNow gives 1769850307 s and 42,000,000 ns; a negative
// value with a fraction would give nanoseconds the call rejects. For a folder, call this after
// filling it, because adding an entry changes the folder's time.
void set_mtime(const fs::path& p, std::int64_t ms) {
  const timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A home laid out as on a Mac.
struct Home {
  // This must stay ahead of the layout, which is built from its path when the members are
  // initialized in order.
  tovelo_testing::TempDir dir;
  cleanup::Layout layout = cleanup::mac_layout(dir.path());
  std::shared_ptr<tovelo_testing::FixedClock> clock = std::make_shared<tovelo_testing::FixedClock>(kNow);
  // The source captures a copy of the layout, so a test that changes the layout must do so before
  // it calls this.
  cleanup::LayoutSource source() const {
    return [l = layout]() -> std::expected<cleanup::Layout, BuiltinError> { return l; };
  }
  void file(const fs::path& p, std::size_t bytes, char fill = 'x') { tovelo_testing::write_file(p, std::string(bytes, fill)); }
};

// An id is the UTC time to the second, with the 42 ms of kNow dropped. A time before 1970 is
// raised to the epoch.
TEST(FunctionsCleanupTest, HoldingIdsAndLayouts) {
  EXPECT_EQ(cleanup::holding_id(kNow), "20260131-090507");
  EXPECT_EQ(cleanup::holding_id(-5), "19700101-000000");
  // Only the form is checked, eight digits, a dash and six digits, so zeros pass though they are
  // no date. 1234567-1234567 has the right length, but its dash is one place too early.
  for (const char* good : {"20260131-090507", "00000000-000000"}) EXPECT_TRUE(cleanup::is_holding_id(good)) << good;
  for (const char* bad : {"1234567-1234567", "20260131090507", "20260131-09050", "2026013a-090507", "20260131-0905070", ""}) {
    EXPECT_FALSE(cleanup::is_holding_id(bad)) << bad;
  }
  const auto mac = cleanup::mac_layout("/Users/a");
  EXPECT_EQ(mac.caches, "/Users/a/Library/Caches");
  EXPECT_EQ(mac.trash, "/Users/a/.Trash");
  EXPECT_EQ(mac.holding_root, "/Users/a/Library/Application Support/app.tovelo/holding");
  // The variables come from a function, so the test needs no change to the real environment. An
  // absolute path is used as it is, a relative one is ignored, and an unset one falls back to the
  // default below the home folder.
  const auto linux = cleanup::linux_layout("/home/a", [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CACHE_HOME") return "/var/cache/a";
    if (std::string_view(name) == "XDG_DATA_HOME") return "relative/ignored";
    return std::nullopt;
  });
  EXPECT_EQ(linux.caches, "/var/cache/a");
  EXPECT_EQ(linux.logs, "/home/a/.local/state/log");
  EXPECT_EQ(linux.installers, "/home/a/Downloads");
  EXPECT_EQ(linux.trash, "/home/a/.local/share/Trash/files");
  EXPECT_EQ(linux.holding_root, "/home/a/.local/share/app.tovelo.desktop/holding");
  EXPECT_THAT(linux.installer_kinds, ::testing::IsSupersetOf({"dmg", "pkg", "deb", "appimage"}));
}

TEST(FunctionsCleanupTest, HomeFolderMustBeKnown) {
  const char* saved = std::getenv("HOME");
  // A copy is needed, because the pointer from getenv may no longer be valid after setenv or
  // unsetenv.
  const std::string keep = saved ? saved : "";
  // The root folder is refused like a missing home; otherwise the cleanup would work on folders
  // directly below it.
  for (const char* home : {static_cast<const char*>(nullptr), "", "/"}) {
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    const BuiltinError no_home{"no_home", "The home folder is unknown."};
    // Without a layout source these objects look up the home folder in the environment themselves,
    // which is why the loop changes it.
    EXPECT_EQ(cleanup::Scan().run({}).error(), no_home);
    EXPECT_EQ(cleanup::Clean().run({{"categories", {"caches"}}}).error(), no_home);
    EXPECT_EQ(cleanup::Clean().undo({{"result", {{"holding_id", "20260131-090507"}}}}).error(), no_home);
  }
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(FunctionsCleanupTest, EntriesAndSizes) {
  Home h;
  const std::int64_t day = 86'400'000;
  for (const char* name : {"Old.DMG", "tool.pkg", "recent.dmg", ".dmg", "notes.txt", "image.dmg.zip", "future.dmg"}) {
    h.file(h.layout.installers / name, 10);
  }
  // Exactly 14 days is old enough, and the extension is matched without regard to case.
  set_mtime(h.layout.installers / "Old.DMG", kNow - 14 * day);
  set_mtime(h.layout.installers / "tool.pkg", kNow - 30 * day);
  set_mtime(h.layout.installers / "recent.dmg", kNow - 13 * day);
  // This name is only a dot and a word, so it has no extension and does not count as an installer.
  // image.dmg.zip fails too, because only the last extension counts.
  set_mtime(h.layout.installers / ".dmg", kNow - 30 * day);
  set_mtime(h.layout.installers / "image.dmg.zip", kNow - 30 * day);
  set_mtime(h.layout.installers / "future.dmg", kNow + day);
  EXPECT_THAT(cleanup::entries(h.layout, "installers", kNow),
              ::testing::ElementsAre(h.layout.installers / "Old.DMG", h.layout.installers / "tool.pkg"));

  h.file(h.layout.caches / "com.a/blob", 600'000);
  h.file(h.layout.caches / ".DS_Store", 5);
  // The link counts as an item, but its target does not add to the size.
  fs::create_symlink("/etc", h.layout.caches / "link");
  h.file(h.layout.logs / "app.log", 600'000);
  h.file(h.layout.logs / ".localized", 5);
  // One byte short of a megabyte, to show that the held size is cut down to 0.
  h.file(h.layout.holding_root / "20260101-000000/caches/x", 1'048'575);
  EXPECT_EQ(cleanup::dir_size(h.layout.caches / "link"), 0u);
  // The 5 bytes of .DS_Store are part of the folder's size here, although the file is not offered
  // as an item below.
  EXPECT_EQ(cleanup::dir_size(h.layout.caches), 600'005u);
  EXPECT_EQ(cleanup::dir_size(h.dir / "missing"), 0u);

  const auto r = *cleanup::Scan(h.source(), h.clock).run({});
  EXPECT_EQ(r["categories"].size(), 4u);
  // The two items are com.a and the link. 600,000 bytes are less than one megabyte of 1,048,576
  // and show as 0.
  EXPECT_EQ(r["categories"][0], (nlohmann::json{{"category", "caches"}, {"size_mb", 0}, {"items", 2},
                                                {"note", "Apps rebuild their caches as needed; some may open a little slower once."}}));
  EXPECT_EQ(r["categories"][1]["items"], 1);
  EXPECT_EQ(r["categories"][2]["items"], 2);
  EXPECT_EQ(r["categories"][3], (nlohmann::json{{"category", "trash"}, {"size_mb", 0}, {"items", 0},
                                                {"note", "Emptying the Trash cannot be undone."}}));
  // The bytes are added before they are divided: 1,200,020 gives 1, while adding the categories'
  // own figures would give 0. What is already held stays out, or the total would be 2.
  EXPECT_EQ(r["total_mb"], 1);  // 600,000 + 600,000 + 20 bytes
  EXPECT_EQ(r["held_mb"], 0);   // 1,048,575 bytes
}

// An error needs a list without a single string in it: no list, a plain string, an empty list, or
// only a number and a boolean. Once one string is present, other values and unknown names are
// ignored.
TEST(FunctionsCleanupTest, CleanParameters) {
  Home h;
  const cleanup::Clean clean(h.source(), h.clock);
  const BuiltinError bad{"bad_params", "Choose at least one category."};
  for (const auto& params : {nlohmann::json::object(), nlohmann::json{{"categories", "caches"}},
                             nlohmann::json{{"categories", nlohmann::json::array()}}, nlohmann::json{{"categories", {1, true}}}}) {
    EXPECT_EQ(clean.run(params).error(), bad) << params;
  }
  h.file(h.layout.trash / "old", 10);
  // The Trash can be named but is not moved. The id is returned although nothing was held, and no
  // holding folder is created for it.
  EXPECT_EQ(*clean.run({{"categories", {"trash", 5, "unknown"}}}),
            (nlohmann::json{{"holding_id", "20260131-090507"}, {"items", 0}, {"held_mb", 0}, {"skipped", 0}}));
  EXPECT_FALSE(fs::exists(h.layout.holding_root));
  EXPECT_TRUE(fs::exists(h.layout.trash / "old"));
}

// Three top-level entries are moved: a folder with its contents, and two files. Their 2,097,302
// bytes are reported as 2 MB, and .DS_Store stays behind.
TEST(FunctionsCleanupTest, CleanAndUndoRoundTrip) {
  Home h;
  h.file(h.layout.caches / "com.a/data/blob", 2'097'152, 'a');
  h.file(h.layout.caches / "com.b", 100, 'b');
  h.file(h.layout.logs / "app.log", 50, 'c');
  h.file(h.layout.caches / ".DS_Store", 5);
  const cleanup::Clean clean(h.source(), h.clock);
  const auto moved = *clean.run({{"categories", {"caches", "logs"}}});
  EXPECT_EQ(moved, (nlohmann::json{{"holding_id", "20260131-090507"}, {"items", 3}, {"held_mb", 2}, {"skipped", 0}}));
  // The folder is named by the id, with one subfolder per category, which tells the undo where an
  // entry came from.
  const fs::path held = h.layout.holding_root / "20260131-090507";
  EXPECT_EQ(tovelo_testing::read_file(held / "caches/com.a/data/blob"), std::string(2'097'152, 'a'));
  EXPECT_FALSE(fs::exists(h.layout.caches / "com.b"));
  EXPECT_TRUE(fs::exists(h.layout.caches / ".DS_Store"));

  const auto back = *clean.undo({{"params", {{"categories", {"caches", "logs"}}}}, {"result", moved}});
  EXPECT_EQ(back, (nlohmann::json{{"restored", 3}, {"skipped", 0}}));
  EXPECT_EQ(tovelo_testing::read_file(h.layout.caches / "com.a/data/blob"), std::string(2'097'152, 'a'));
  EXPECT_EQ(tovelo_testing::read_file(h.layout.caches / "com.b"), std::string(100, 'b'));
  EXPECT_EQ(tovelo_testing::read_file(h.layout.logs / "app.log"), std::string(50, 'c'));
  EXPECT_FALSE(fs::exists(held));  // emptied and removed
  // The first undo removed the emptied folder, so a second one finds nothing under the same id.
  EXPECT_EQ(clean.undo({{"result", moved}}).error().code, "holding_gone");
}

// The clock stands still, so both cleans get the same id and meet in one folder.
TEST(FunctionsCleanupTest, NothingIsEverOverwritten) {
  Home h;
  const cleanup::Clean clean(h.source(), h.clock);
  h.file(h.layout.logs / "app.log", 10, '1');
  ASSERT_EQ((*clean.run({{"categories", {"logs"}}}))["items"], 1);
  // A second clean in the same second meets the first one's held file of the same name.
  h.file(h.layout.logs / "app.log", 20, '2');
  // The newer file stays where it is and is counted as skipped; the answer is still a success,
  // with 0 items.
  EXPECT_EQ(*clean.run({{"categories", {"logs"}}}),
            (nlohmann::json{{"holding_id", "20260131-090507"}, {"items", 0}, {"held_mb", 0}, {"skipped", 1}}));
  const fs::path held = h.layout.holding_root / "20260131-090507/logs/app.log";
  EXPECT_EQ(tovelo_testing::read_file(held), std::string(10, '1'));
  EXPECT_EQ(tovelo_testing::read_file(h.layout.logs / "app.log"), std::string(20, '2'));
  // The undo leaves the newer file alone; the held one stays for the sweep.
  EXPECT_EQ(*clean.undo({{"result", {{"holding_id", "20260131-090507"}}}}),
            (nlohmann::json{{"restored", 0}, {"skipped", 1}}));
  EXPECT_EQ(tovelo_testing::read_file(h.layout.logs / "app.log"), std::string(20, '2'));
  EXPECT_EQ(tovelo_testing::read_file(held), std::string(10, '1'));
}

// A rename can't cross from one file system to another. The entry is then skipped and left alone,
// not copied and deleted.
TEST(FunctionsCleanupTest, AnEntryOnAnotherVolumeStaysInPlace) {
  Home h;
  // The process id keeps runs at the same time from sharing a folder.
  const fs::path shm = fs::path("/dev/shm") / ("tovelo-cleanup-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(shm, ec);
  if (ec) GTEST_SKIP() << "no /dev/shm";
  struct stat a {}, b {};
  ::stat(shm.c_str(), &a);
  ::stat(h.dir.path().c_str(), &b);
  // The case can only be tested across two devices. On a single one the move would succeed and the
  // expectation below would fail.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(shm, ec);
    GTEST_SKIP() << "/dev/shm is on the temporary folder's volume";
  }
  // Set before source() is called, because that copies the layout.
  h.layout.holding_root = shm / "holding";
  h.file(h.layout.caches / "big", 10);
  EXPECT_EQ(*cleanup::Clean(h.source(), h.clock).run({{"categories", {"caches"}}}),
            (nlohmann::json{{"holding_id", "20260131-090507"}, {"items", 0}, {"held_mb", 0}, {"skipped", 1}}));
  EXPECT_TRUE(fs::exists(h.layout.caches / "big"));
  // This folder lies outside the temporary home, so it has to be removed here.
  fs::remove_all(shm, ec);
}

// The id must be a string of the right form under "result". That leaves out a number, a path such
// as ../../etc, and an id at the top level. The form is checked before the disk, so these give
// bad_undo_data, while a well-formed id without a folder gives holding_gone.
TEST(FunctionsCleanupTest, UndoDataErrors) {
  Home h;
  const cleanup::Clean clean(h.source(), h.clock);
  const BuiltinError bad{"bad_undo_data", "No holding folder id."};
  for (const auto& data : {nlohmann::json::object(), nlohmann::json{{"result", {{"holding_id", 5}}}},
                           nlohmann::json{{"result", {{"holding_id", "../../etc"}}}}, nlohmann::json{{"holding_id", "20260131-090507"}}}) {
    EXPECT_EQ(clean.undo(data).error(), bad) << data;
  }
  EXPECT_EQ(clean.undo({{"result", {{"holding_id", "20260131-090507"}}}}).error(),
            (BuiltinError{"holding_gone", "The holding folder is gone: it was emptied, or its seven days are over."}));
  // A scan changes nothing, so it has nothing to undo.
  EXPECT_EQ(cleanup::Scan(h.source(), h.clock).undo({}).error().code, "no_undo");
}

// A folder goes only if its name has the form of an id, it is a real folder and its age is at
// least a week. Each folder kept here fails one of these conditions alone, so the single removal
// shows that each of them counts.
TEST(FunctionsCleanupTest, SweepRemovesOnlyRealHoldingFoldersSevenDaysOld) {
  Home h;
  const fs::path root = h.layout.holding_root;
  for (const char* name : {"20260101-000000", "20260102-000000", "1234567-1234567", "20260103-000000"}) {
    h.file(root / name / "caches/x", 10);
  }
  const std::int64_t week = 604'800'000;
  // The first two folders lie on either side of the limit: one second short of a week stays,
  // exactly a week goes.
  set_mtime(root / "20260101-000000", kNow - week + 1000);  // 604,799 s
  set_mtime(root / "20260102-000000", kNow - week);         // 604,800 s
  set_mtime(root / "1234567-1234567", kNow - 10 * week);
  set_mtime(root / "20260103-000000", kNow + week);  // in the future
  // A link of the holding-id form to a folder elsewhere is not a holding folder.
  h.file(h.dir / "elsewhere/keep", 10);
  fs::create_symlink(h.dir / "elsewhere", root / "20250101-000000");
  // The link itself is made old, so it is spared for being a link and not for its age.
  set_mtime(root / "20250101-000000", kNow - 10 * week);
  EXPECT_EQ(cleanup::sweep_folder(root, kNow), 1u);
  EXPECT_TRUE(fs::exists(root / "20260101-000000"));
  EXPECT_FALSE(fs::exists(root / "20260102-000000"));
  EXPECT_TRUE(fs::exists(root / "1234567-1234567"));
  EXPECT_TRUE(fs::exists(root / "20260103-000000"));
  EXPECT_TRUE(fs::exists(h.dir / "elsewhere/keep"));

  // A holding root that is itself a link is left alone, and so is what it points to.
  tovelo_testing::TempDir other;
  // The folder behind the link has a valid id and is ten weeks old, so it would be removed if the
  // link were followed.
  h.file(other / "20200101-000000/caches/x", 10);
  set_mtime(other / "20200101-000000", kNow - 10 * week);
  const fs::path linked = h.dir / "linked-root";
  fs::create_symlink(other.path(), linked);
  EXPECT_EQ(cleanup::sweep_folder(linked, kNow), 0u);
  EXPECT_TRUE(fs::exists(other / "20200101-000000/caches/x"));
  // A missing root counts as nothing to remove, not as an error.
  EXPECT_EQ(cleanup::sweep_folder(h.dir / "missing", kNow), 0u);
}

}  // namespace
