// The status-bar icon: the drawn picture of each tone, its PNG files, the menu in every language,
// relabelling and tone changes through the shell.

#include "app/shell/tray.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "app/core/language/language.hpp"
#include "app/core/png/png.hpp"
#include "app/core/words/words.hpp"
#include "app/shell/main_window.hpp"
#include "app/tests/system_support.hpp"
#include "testing/fake_shell.hpp"
#include "testing/support.hpp"

#ifndef TOVELO_TEST_ARTIFACTS
// Empty by default, which turns off the copying in the PNG test; a build that defines a folder
// gets the four pictures there to look at.
#define TOVELO_TEST_ARTIFACTS ""
#endif

namespace {

namespace tray = shell::tray;
using tovelo_testing::FakeShell;
using tovelo_testing::TempDir;

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
// Lets a failed comparison print the channels as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Rows follow each other with four bytes per pixel, so in a picture 36 wide pixel (28, 28) starts
// at (28 * 36 + 28) * 4 = 4144. Nothing is range-checked: col and row must be below icon_size.
Rgba pixel(const tray::Picture& p, int col, int row) {
  const std::uint8_t* px = p.data() + (row * tray::icon_size + col) * 4;
  return {px[0], px[1], px[2], px[3]};
}

// The dot's colour, indexed by tone.
constexpr Rgba tones[] = {{154, 154, 160, 255}, {34, 160, 107, 255}, {224, 160, 0, 255}, {214, 69, 69, 255}};

TEST(TrayIcon, PixelsOfEveryTone) {
  for (std::uint8_t tone = 0; tone < 4; ++tone) {
    const tray::Picture p = tray::draw_icon(tone);
    // The centre of pixel 28 is at 28.5, which is the dot's own centre, so this pixel shows the
    // pure tone.
    EXPECT_EQ(pixel(p, 28, 28), tones[tone]) << int(tone);
    EXPECT_EQ(pixel(p, 0, 0), (Rgba{0, 0, 0, 0})) << int(tone);
    EXPECT_EQ(pixel(p, 35, 35), (Rgba{0, 0, 0, 0})) << int(tone);
    EXPECT_EQ(pixel(p, 9, 15), (Rgba{138, 138, 142, 255})) << int(tone);
    // The clear ring between dot and frame: every pixel whose centre lies 6.5 to 7 from the dot's.
    int ring = 0;
    for (int row = 0; row < tray::icon_size; ++row) {
      for (int col = 0; col < tray::icon_size; ++col) {
        // Distances run between centres, hence the 0.5: in row 28, column 35 is exactly 7.0 away
        // and belongs to the ring, while column 34 is 6.0 away and is skipped.
        const float r = std::hypot(col + 0.5f - 28.5f, row + 0.5f - 28.5f);
        if (r < 6.5f || r > 7.0f) continue;
        ++ring;
        EXPECT_EQ(pixel(p, col, row).a, 0) << col << "," << row;
      }
    }
    // Without this, a loop that skipped every pixel would pass.
    EXPECT_GT(ring, 0);
  }
}

TEST(TrayIcon, OnlyTheDotChangesWithTheTone) {
  const tray::Picture grey = tray::draw_icon(0);
  for (std::uint8_t tone = 1; tone < 4; ++tone) {
    const tray::Picture p = tray::draw_icon(tone);
    int changed = 0;
    for (int row = 0; row < tray::icon_size; ++row) {
      for (int col = 0; col < tray::icon_size; ++col) {
        if (pixel(p, col, row) == pixel(grey, col, row)) continue;
        ++changed;
        // Only where the dot covers something, at most 6.5 from its centre.
        EXPECT_LE(std::hypot(col + 0.5f - 28.5f, row + 0.5f - 28.5f), 6.5f) << col << "," << row;
        // Equal alpha means that the tone changes the dot's colour but not its shape or its soft
        // edge.
        EXPECT_EQ(pixel(p, col, row).a, pixel(grey, col, row).a);
      }
    }
    // A circle of radius 6.5 covers about 133 pixels, so more than 100 must differ; a dot that
    // ignored the tone would fail here.
    EXPECT_GT(changed, 100);
  }
  // Tones above 3 are drawn like 3.
  EXPECT_EQ(tray::draw_icon(7), tray::draw_icon(3));
}

TEST(TrayIcon, EdgesAreRoundedHalvesAwayFromZero) {
  const tray::Picture p = tray::draw_icon(1);
  // On the frame's straight left edge the stroke covers x from 2.5 to 5.5: pixels 3 and 4 fully,
  // 2 and 5 half, which rounds up to 128.
  EXPECT_EQ(pixel(p, 3, 15).a, 255);
  EXPECT_EQ(pixel(p, 4, 15).a, 255);
  // Half of 255 is 127.5, which becomes 128. The colour keeps its full value beside the lower
  // alpha, so the pixels are not premultiplied.
  EXPECT_EQ(pixel(p, 2, 15), (Rgba{138, 138, 142, 128}));
  EXPECT_EQ(pixel(p, 1, 15).a, 0);
}

TEST(TrayIcon, PicturesAreWrittenAsPngFilesInAPrivateFolder) {
  TempDir dir;
  // Points the picture folder into the temporary directory. Declared after it, so the variable is
  // restored before the directory object is destroyed.
  system_test::ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
  FakeShell app;
  auto folder = tray::picture_folder(app);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir / "app.tovelo.desktop" / "tray");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::filesystem::path artifacts = TOVELO_TEST_ARTIFACTS;
  for (std::uint8_t tone = 0; tone < 4; ++tone) {
    auto file = tray::write_picture(*folder, tone);
    ASSERT_TRUE(file) << file.error();
    // Compares decoded pixels and not file bytes, so the test does not depend on how the PNG is
    // compressed.
    auto back = core::png::decode_rgba(tovelo_testing::read_file(*file));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 36u);
    EXPECT_EQ(back->height, 36u);
    const tray::Picture drawn = tray::draw_icon(tone);
    EXPECT_EQ(back->rgba, std::vector<std::uint8_t>(drawn.begin(), drawn.end()));
    if (!artifacts.empty()) {
      std::filesystem::create_directories(artifacts);
      std::filesystem::copy_file(*file, artifacts / ("tray-tone-" + std::to_string(tone) + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // A folder another could reach is closed again; a link in its place is refused.
  ::chmod(folder->c_str(), 0755);
  ASSERT_TRUE(tray::picture_folder(app));
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The link leads to a real directory, so a check that followed links would accept it; the
  // refusal has to come from looking at the link itself.
  std::filesystem::remove_all(*folder);
  std::filesystem::create_directory_symlink(dir.path(), *folder);
  EXPECT_FALSE(tray::picture_folder(app));
}

// The language is shared by the whole process. The destructor puts English back even when an
// ASSERT leaves the test early, so later tests are not affected.
struct LanguageGuard {
  ~LanguageGuard() { core::language::remember("en"); }
};

TEST(TrayMenu, EntriesInEveryLanguage) {
  LanguageGuard guard;
  for (std::string_view code : core::language::CODES) {
    core::language::remember(code);
    const auto& w = core::words::for_code(code);
    const shell::Menu m = tray::menu_items();
    // Four entries and two separators; the separators have an empty id and label, and still count
    // as enabled below.
    ASSERT_EQ(m.items.size(), 6u) << code;
    const std::pair<std::string, std::string> want[] = {
        {"open", std::string(w[core::words::OPEN_APP])},
        {"quick", std::string(w[core::words::QUICK_BAR]) + "  ⌥ Space"},
        {"", ""},
        {"contact", core::words::fill(w[core::words::CONTACT_US], {"support@tovelo.app"})},
        {"", ""},
        {"quit", std::string(w[core::words::QUIT_APP])},
    };
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(m.items[i].id, want[i].first) << code << " " << i;
      EXPECT_EQ(m.items[i].label, want[i].second) << code << " " << i;
      EXPECT_TRUE(m.items[i].enabled);
    }
  }
  // The loop takes its expected labels from the word tables; these literals pin the finished
  // English text, with the address filled in.
  core::language::remember("en");
  EXPECT_EQ(tray::menu_items().items[0].label, "Open Tovelo");
  EXPECT_EQ(tray::menu_items().items[3].label, "Contact us: support@tovelo.app");
}

TEST(TrayMenu, BuildRelabelAndToneThroughTheShell) {
  TempDir dir;
  system_test::ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
  LanguageGuard guard;
  FakeShell app;
  // Without the icon nothing happens.
  tray::relabel(app);
  tray::set_tone(app, 2);
  // Both calls must return before they reach the shell, as no operation at all is recorded.
  EXPECT_TRUE(app.ops().empty());

  int quick = 0;
  ASSERT_TRUE(tray::build(app, [&](shell::Shell&) { ++quick; }));
  // A copy of the state at this moment, so it is fetched again after the relabel; the handler
  // called further down comes from that later copy.
  auto t = app.tray();
  EXPECT_EQ(t.title, "Tovelo");
  EXPECT_EQ(t.icon, dir / "app.tovelo.desktop" / "tray" / "tone-0.png");
  EXPECT_EQ(t.menu.items[0].label, "Open Tovelo");

  // Changed before the relabel, so a relabel that rebuilt the icon with its starting tone would
  // show up as "tone-0.png".
  tray::set_tone(app, 3);
  EXPECT_EQ(app.tray().icon.filename(), "tone-3.png");
  core::language::remember("de");
  tray::relabel(app);
  t = app.tray();
  EXPECT_EQ(t.menu.items[0].label, core::words::GERMAN[core::words::OPEN_APP]);
  EXPECT_EQ(t.menu.items[5].label, core::words::GERMAN[core::words::QUIT_APP]);
  EXPECT_EQ(t.icon.filename(), "tone-3.png");  // the tone stays

  // The handler: open shows the main window, quick shows the quick bar, others do nothing.
  app.add_window("main");
  // The handler is driven by the ids of the menu entries, not by their labels, so it works the
  // same while the menu is in German.
  t.handler("open");
  EXPECT_TRUE(app.window("main").visible);
  EXPECT_TRUE(app.window("main").focused);
  t.handler("quick");
  t.handler("quick");
  EXPECT_EQ(quick, 2);
  t.handler("quit");
  t.handler("copy");

  // A failing change keeps the old state and is only logged.
  app.fail_tray = "the indicator is gone";
  // Neither call reports the error to its caller, so the check is on the state: tone 1 was asked
  // for and the picture of tone 3 is still in place.
  tray::set_tone(app, 1);
  tray::relabel(app);
  EXPECT_EQ(app.tray().icon.filename(), "tone-3.png");
  EXPECT_EQ(app.tray().menu.items[0].label, core::words::GERMAN[core::words::OPEN_APP]);
}

}  // namespace
