// The control runner and the steps of a session on the fake platform, in virtual time: event
// sequences and pauses, cancellation, replaced begins, held buttons, takeovers, retries and masks.
#include <gtest/gtest.h>

#include <condition_variable>

#include "app/core/control/worker.hpp"
#include "common/encoding/base64.hpp"
#include "testing/fake_platform.hpp"

namespace {

using namespace std::chrono_literals;
using namespace core::control;
namespace tcs = tovelo_control::session;
using tovelo_testing::FakeWindow;
using tovelo_testing::FakeWorld;
using Json = tovelo_common::json::Value;
using Kind = tovelo_common::generated::protocol::ControlReplyKind;

// The red of the controlled app's window in the fake. In a screenshot, 200 in the red channel
// means that the window shows through and 0 that the spot was masked, while the other app's window
// has only blue.
constexpr std::uint8_t target_red = 200;

// Runs a real ControlRunner against a fake world. Steps go in through run(), answers come back
// through the done callback into dones, and tests change the world in between. runner is declared
// after the mutex, the list and the names that its callbacks use, so it is destroyed before them.
struct Rig {
  // Shared with the fake host and the fake system, so what a test changes here is what the runner
  // sees. Its own mutex guards it, apart from the Rig's.
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  CancelMark cancel = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Done> dones;
  // What the runner gets when it asks for the stored names. A test puts an error here to make that
  // lookup fail.
  std::expected<std::vector<std::string>, std::string> names = std::vector<std::string>{};
  std::unique_ptr<ControlRunner> runner;
  int requests = 0;

  Rig() {
    // The controlled app's window and, in front of its lower right corner, another app's.
    world->windows = {FakeWindow{{{900, 500, 400, 300}, 1.0, 20, 0, false}, 0, 0, 200},
                      FakeWindow{{{0, 0, 1440, 900}, 1.0, 10, 0, true}, target_red, 40, 40}};
    runner = std::make_unique<ControlRunner>(
        cancel,
        [this](Done d) {
          // The runner calls this while a test may be waiting in run(), so the list changes only
          // under the mutex and the waiter is woken after each answer.
          std::lock_guard lock(mutex);
          dones.push_back(std::move(d));
          changed.notify_all();
        },
        [this]() {
          std::lock_guard lock(mutex);
          return names;
        },
        std::make_shared<tovelo_testing::FakeControlHost>(world), std::make_shared<tovelo_testing::FakeSystem>(world));
  }

  // Submits and waits for the step's finished Done (permission reports are kept in `dones`).
  Done run(std::uint64_t generation, decltype(Step::op) op) {
    // A fresh id for each step. dones keeps all earlier answers, so the id is what ties an answer
    // to its step.
    const std::string id = "r" + std::to_string(++requests);
    // Submitted before the mutex is taken, because the done callback needs the same mutex to
    // deliver the answer.
    runner->submit(Step{"p1", id, generation, std::move(op)});
    std::unique_lock lock(mutex);
    const Done* found = nullptr;
    // The 20 s are real time, unlike the pauses inside a session, which run on the fake clock.
    // They only keep a lost answer from hanging the test.
    changed.wait_for(lock, 20s, [&] {
      for (const auto& d : dones)
        if (d.request_id == id && !std::holds_alternative<PermissionReport>(d.result)) found = &d;
      // found points into dones, which may reallocate at the next answer. It stays valid because
      // the lock is held from this check until the answer has been copied out by the return.
      return found != nullptr;
    });
    if (!found) {
      // Records the failure and returns an empty answer, so the caller's own checks still run.
      ADD_FAILURE() << "no answer for " << id;
      return Done{};
    }
    return *found;
  }
  Done begin(std::uint64_t g = 1, std::optional<std::string> page = std::nullopt) {
    return run(g, Begin{std::move(page), "Working on Wi-Fi"});
  }
  Done shot(std::uint64_t g = 1) { return run(g, Screenshot{}); }
  // The input is JSON text, parsed here, so a test writes an action just as the service would send
  // it. Parsing of the action itself is left to the runner.
  Done act(std::string name, const char* input, std::uint64_t g = 1) {
    return run(g, Action{std::move(name), Json::parse(input)});
  }
  // The events without their times, copied under the lock. posted() gives them with the virtual
  // time of each.
  std::vector<tcs::InputEvent> events() {
    std::lock_guard lock(world->mutex);
    std::vector<tcs::InputEvent> out;
    for (const auto& e : world->events) out.push_back(e.event);
    return out;
  }
  std::vector<FakeWorld::Posted> posted() {
    std::lock_guard lock(world->mutex);
    return world->events;
  }
  // A session of generation 1 whose left button is held, with no events recorded yet.
  void hold_button() {
    // The order matters: a screenshot gives the coordinates their meaning, mouse_move then places
    // the pointer, and left_mouse_down is refused until the pointer has a place.
    begin(1);
    shot(1);
    act("mouse_move", R"({"coordinate":[10,10]})");
    act("left_mouse_down", "{}");
    clear_events();
  }
  void clear_events() {
    std::lock_guard lock(world->mutex);
    world->events.clear();
  }
  // The fake clock moves only in virtual time, so differences between two readings are exact and
  // can be compared with ==.
  std::chrono::milliseconds clock() {
    std::lock_guard lock(world->mutex);
    return world->clock;
  }
};

// Turns each kind of answer into one string that can be compared. The "failure: " prefix keeps an
// error apart from a success with the same words, and a failure without a text is a cancellation.
std::string text_of(const Done& d) {
  if (const auto* s = std::get_if<Success>(&d.result))
    if (const auto* t = std::get_if<std::string>(&s->value)) return *t;
  if (const auto* f = std::get_if<Failure>(&d.result)) return f->text ? "failure: " + *f->text : "cancelled";
  return "<not a text>";
}
std::optional<Kind> kind_of(const Done& d) {
  if (const auto* f = std::get_if<Failure>(&d.result)) return f->kind;
  return std::nullopt;
}
// A cancelled step is a failure that carries no text, since nobody needs an explanation for it.
bool cancelled(const Done& d) {
  const auto* f = std::get_if<Failure>(&d.result);
  return f && !f->text;
}
// The pointer leads into d, so a test that reads the picture later keeps the Done in a variable of
// its own.
const Picture* picture_of(const Done& d) {
  if (const auto* s = std::get_if<Success>(&d.result)) return std::get_if<Picture>(&s->value);
  return nullptr;
}
tovelo_control::picture::Picture decode(const Picture& p) {
  auto bytes = tovelo_common::encoding::base64_decode(p.png_base64);
  EXPECT_TRUE(bytes);
  auto pic = tovelo_control::picture::Picture::from_png(*bytes);
  EXPECT_TRUE(pic);
  return *pic;
}
// Three bytes per pixel, row by row. The cast makes the multiplication run in size_t.
const std::uint8_t* pixel(const tovelo_control::picture::Picture& p, std::uint32_t x, std::uint32_t y) {
  return p.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
}

TEST(ControlRunnerTest, ScreenshotShowsOnlyTheControlledAppAndHidesPrivateNames) {
  Rig rig;
  // Two elements of the same size, one with the user's full name and one without, so the test
  // shows both that the mask is drawn and that it does not spread.
  rig.world->elements = {{{100, 100, 200, 20}, "Signed in as Jane Doe"}, {{100, 200, 200, 20}, "Bluetooth"}};
  ASSERT_EQ(text_of(rig.begin()), "OK");
  const Done d = rig.shot();
  const Picture* p = picture_of(d);
  ASSERT_TRUE(p) << text_of(d);
  EXPECT_EQ(p->width, 1280);
  EXPECT_EQ(p->height, 800);
  // Decoding the PNG that would be sent checks the masks on the final pixels and not on an earlier
  // stage.
  const auto pic = decode(*p);
  // Scaled by 1280/1440: the other app's window (from 900, 500) is black, the rest is the target's colour.
  EXPECT_EQ(pixel(pic, 50, 50)[0], target_red);
  // Pixel (1000, 600) is the point (1125, 675), inside the other window. Blue is checked too,
  // because that window has no red and its own colour would pass the first check.
  EXPECT_EQ(pixel(pic, 1000, 600)[0], 0);
  EXPECT_EQ(pixel(pic, 1000, 600)[2], 0);
  // The element with the full name is blacked out; the harmless one is not.
  EXPECT_EQ(pixel(pic, 150, 98)[0], 0);
  // Pixel (150, 187) lies at about (169, 210) in points, inside the element that reads
  // "Bluetooth". The spot above, at about (169, 110), lies in the one with the name.
  EXPECT_EQ(pixel(pic, 150, 187)[0], target_red);
}

// A screenshot needs the private areas, the window list and the capture. If one of them fails, the
// answer is its message and no picture, so an unmasked picture never goes out as a fallback.
TEST(ControlRunnerTest, FailuresWhileMaskingLetNothingOut) {
  struct Case {
    const char* op;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"private_areas", "Settings has too much to read for names in time"},
                                         {"windows", "macOS gave no window list"},
                                         {"capture", "the display is gone"}}) {
    // A new Rig for each case. The failure is set only after begin has succeeded, because begin
    // also needs the controlled app's window.
    Rig rig;
    ASSERT_EQ(text_of(rig.begin()), "OK");
    {
      std::lock_guard lock(rig.world->mutex);
      rig.world->fail[c.op] = c.message;
    }
    const Done d = rig.shot();
    EXPECT_EQ(picture_of(d), nullptr) << c.op;
    EXPECT_EQ(text_of(d), "failure: " + c.message);
    EXPECT_EQ(kind_of(d), Kind::failed);
  }
}

TEST(ControlRunnerTest, ClickMapsScreenshotPixelsToScreenPointsAndPutsTheCursorBack) {
  Rig rig;
  rig.world->windows.erase(rig.world->windows.begin());
  rig.begin();
  rig.shot();
  // Remembered before the click, since the user's own cursor has to be back here afterwards.
  const tcs::Point user = rig.world->cursor;
  const auto start = rig.clock();
  ASSERT_EQ(text_of(rig.act("double_click", R"({"coordinate":[0,0]})")), "OK");
  // A coordinate stands for the centre of its pixel: (0 + 0.5) × 1440 / 1280 = 0.5625, and the
  // same for y with 900 / 800.
  const tcs::Point at{0.5625, 0.5625};
  const auto posted = rig.posted();
  // One move to the spot, two pairs of down and up, and one move back. The click counts 1 and then
  // 2 in the pairs are what makes it a double click.
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_EQ(posted[0].event, tcs::InputEvent(tcs::MoveTo{at}));
  EXPECT_EQ(posted[1].event, tcs::InputEvent(tcs::ButtonDown{at, tcs::MouseButton::Left, 1, {}}));
  EXPECT_EQ(posted[2].event, tcs::InputEvent(tcs::ButtonUp{at, tcs::MouseButton::Left, 1, {}}));
  EXPECT_EQ(posted[3].event, tcs::InputEvent(tcs::ButtonDown{at, tcs::MouseButton::Left, 2, {}}));
  EXPECT_EQ(posted[4].event, tcs::InputEvent(tcs::ButtonUp{at, tcs::MouseButton::Left, 2, {}}));
  EXPECT_EQ(posted[5].event, tcs::InputEvent(tcs::MoveTo{user}));
  // 350 ms for the pointer art, 40 ms before and inside each press, 90 ms between the pairs.
  EXPECT_EQ(posted[0].at - start, 350ms);
  EXPECT_EQ(posted[1].at - posted[0].at, 40ms);
  EXPECT_EQ(posted[2].at - posted[1].at, 40ms);
  EXPECT_EQ(posted[3].at - posted[2].at, 90ms);
  EXPECT_EQ(posted[4].at - posted[3].at, 40ms);
  EXPECT_EQ(rig.world->cursor, user);
  // The pointer art stays at the spot that was clicked, although the real cursor has gone back to
  // the user's place.
  EXPECT_EQ(rig.world->pointer_art.back(), at);
}

TEST(ControlRunnerTest, WhereAClickLands) {
  Rig rig;
  rig.begin();
  // The refusals come in the order in which a session gets ready: without a screenshot no place
  // has a meaning, and after one a click still needs either a coordinate or an earlier mouse_move.
  EXPECT_EQ(text_of(rig.act("left_click", "{}")), "failure: Take a screenshot first.");
  rig.shot();
  EXPECT_EQ(text_of(rig.act("left_click", "{}")), "failure: Say where, with a coordinate of the screenshot.");
  // 1280 is one past the last column, 1279, so the width itself is already outside.
  EXPECT_EQ(text_of(rig.act("left_click", R"({"coordinate":[1280,10]})")),
            "failure: 1280, 10 is outside the screenshot (1280 by 800).");
  // The other app's window covers this spot: refused, and nothing is posted.
  const Done covered = rig.act("left_click", R"({"coordinate":[1000,600]})");
  EXPECT_EQ(text_of(covered),
            "failure: That spot is not in System Settings: Tovelo clicks only inside System Settings. Take a "
            "screenshot to see where things are now.");
  EXPECT_EQ(kind_of(covered), Kind::refused);
  EXPECT_TRUE(rig.events().empty());
  ASSERT_EQ(text_of(rig.act("mouse_move", R"({"coordinate":[64,40]})")), "OK");
  rig.clear_events();
  // Without a coordinate the click uses the place of the last mouse_move.
  ASSERT_EQ(text_of(rig.act("left_click", "{}")), "OK");
  // Half a pixel is added before scaling, so (64, 40) becomes (72.5625, 45.5625) in points.
  const tcs::Point moved{64.5 * 1440 / 1280, 40.5 * 900 / 800};
  EXPECT_EQ(rig.events().at(0), tcs::InputEvent(tcs::MoveTo{moved}));
  // Back in pixels that point is (64.5, 40.5). Dropping the half gives the coordinate that was
  // sent, so repeated reads do not drift.
  EXPECT_EQ(text_of(rig.act("cursor_position", "{}")), "[64, 40]");
}

TEST(ControlRunnerTest, HeldButtonDragsAndIsLetGo) {
  Rig rig;
  rig.begin();
  rig.shot();
  const tcs::Point user = rig.world->cursor;
  // Neither refusal posts an event, which the count of six further down depends on.
  EXPECT_EQ(text_of(rig.act("left_mouse_down", "{}")), "failure: Move Tovelo's pointer first, with mouse_move.");
  EXPECT_EQ(text_of(rig.act("left_mouse_up", "{}")), "failure: The mouse button is not down.");
  rig.act("mouse_move", R"({"coordinate":[10,10]})");
  ASSERT_EQ(text_of(rig.act("left_mouse_down", "{}")), "OK");
  EXPECT_EQ(text_of(rig.act("left_mouse_down", "{}")), "failure: The mouse button is already down: use left_mouse_up.");
  // While the button is held, mouse_move posts a drag. Before the press it posted nothing and only
  // set the pointer's place.
  rig.act("mouse_move", R"({"coordinate":[20,10]})");
  rig.act("mouse_move", R"({"coordinate":[30,10]})");
  ASSERT_EQ(text_of(rig.act("left_mouse_up", "{}")), "OK");
  const auto e = rig.events();
  // A move and a press from left_mouse_down, one drag for each of the two moves, then the release
  // and the cursor's return from left_mouse_up.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<tcs::MoveTo>(e[0]));
  EXPECT_TRUE(std::holds_alternative<tcs::ButtonDown>(e[1]));
  EXPECT_TRUE(std::holds_alternative<tcs::DragTo>(e[2]));
  EXPECT_TRUE(std::holds_alternative<tcs::DragTo>(e[3]));
  ASSERT_TRUE(std::holds_alternative<tcs::ButtonUp>(e[4]));
  // The release has to happen where the last drag ended, or the item would be dropped somewhere
  // else.
  EXPECT_EQ(std::get<tcs::ButtonUp>(e[4]).at, std::get<tcs::DragTo>(e[3]).at);
  EXPECT_EQ(e[5], tcs::InputEvent(tcs::MoveTo{user}));
}

TEST(ControlRunnerTest, DragPostsTwelveStepsAndEndsAtTheEnd) {
  Rig rig;
  rig.begin();
  rig.shot();
  ASSERT_EQ(text_of(rig.act("left_click_drag", R"({"start_coordinate":[0,0],"coordinate":[120,0]})")), "OK");
  const auto posted = rig.posted();
  // The move to the start, the press, twelve drags, the release and the move back to the user's
  // place.
  ASSERT_EQ(posted.size(), 1u + 1 + 12 + 1 + 1);
  // posted[1] is the press, so posted[1 + k] is drag number k. The first drag also comes 15 ms
  // after the press, which makes 12 × 15 = 180 ms for the whole way.
  for (int k = 1; k <= 12; ++k) {
    ASSERT_TRUE(std::holds_alternative<tcs::DragTo>(posted[1 + k].event));
    EXPECT_EQ(posted[1 + k].at - posted[k].at, 15ms);
  }
  // The last drag must reach the end point, 120.5 × 1.125 = 135.5625. The steps are worked out in
  // floating point, hence the tolerance.
  EXPECT_NEAR(std::get<tcs::DragTo>(posted[13].event).at.x, 120.5 * 1440 / 1280, 1e-9);
  // A failing step still lets the button go, and the first error is the answer.
  rig.clear_events();
  {
    std::lock_guard lock(rig.world->mutex);
    // Fewer than the 16 events of a whole drag, so the fault comes while the drag is under way.
    rig.world->posts_before_failure = 4;
  }
  const Done broken = rig.act("left_click_drag", R"({"start_coordinate":[0,0],"coordinate":[120,0]})");
  EXPECT_EQ(text_of(broken), "failure: the fake made no event");
}

TEST(ControlRunnerTest, TypingGoesOnlyIntoTheApp) {
  Rig rig;
  rig.begin();
  rig.world->focus = tcs::Focus::Secure;
  // The focus is checked before any key goes out. A password field and another app get different
  // advice, as only the second can be solved with a click.
  EXPECT_EQ(text_of(rig.act("type", R"({"text":"hello"})")),
            "failure: Typing now would go into a password field: only the user types there. Stop, and tell the user "
            "what to do.");
  rig.world->focus = tcs::Focus::Elsewhere;
  EXPECT_EQ(text_of(rig.act("key", R"({"text":"Return"})")),
            "failure: The keyboard is not in System Settings: click a field in System Settings first.");
  EXPECT_TRUE(rig.events().empty());
  rig.world->focus = tcs::Focus::InApp;
  const Done typed = rig.act("type", R"({"text":"héllo"})");
  ASSERT_EQ(text_of(typed), "OK");
  // Five characters at 12 ms each and 350 ms more make at least 410 ms of virtual time.
  EXPECT_GE(typed.duration_ms, 5u * 12 + 350);
  const auto e = rig.events();
  // One event per character and not per byte: "héllo" has six bytes, and its é arrives whole in
  // the second event.
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[1], tcs::InputEvent(tcs::Text{"é"}));
  rig.clear_events();
  ASSERT_EQ(text_of(rig.act("key", R"({"text":"shift+Tab","repeat":2})")), "OK");
  const auto k = rig.events();
  // Two repeats, each with a press and a release. The modifier is carried by both events, so shift
  // applies to the release as well.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0], tcs::InputEvent(tcs::Key{48, true, {true, false, false, false}}));
  EXPECT_EQ(k[1], tcs::InputEvent(tcs::Key{48, false, {true, false, false, false}}));
}

TEST(ControlRunnerTest, ScreenshotOfAnInvisibleAppAndAllBlackRetries) {
  Rig rig;
  rig.begin();
  {
    std::lock_guard lock(rig.world->mutex);
    // The windows are still in the list, but at alpha 0 none of them can be seen, which counts as
    // the app not being open.
    for (auto& w : rig.world->windows) w.window.alpha = 0;
  }
  EXPECT_EQ(text_of(rig.shot()), "failure: System Settings is not open on the screen. Stop, and say so with finish.");
  {
    std::lock_guard lock(rig.world->mutex);
    for (auto& w : rig.world->windows) w.window.alpha = 1;
    // More black captures than the runner makes attempts, so every attempt of this step sees
    // black.
    rig.world->black_captures = 10;
    rig.world->captures = 0;
    rig.world->pauses.clear();
  }
  const Done d = rig.shot();
  ASSERT_TRUE(picture_of(d));
  // One capture and five retries, each after a pause of 400 ms, so 2 s in all. After that the
  // black picture is accepted as it is and the step does not fail.
  EXPECT_EQ(rig.world->captures, 6);
  EXPECT_EQ(std::count(rig.world->pauses.begin(), rig.world->pauses.end(), 400ms), 5);
}

TEST(ControlRunnerTest, ZoomCropsTheFullResolutionCapture) {
  Rig rig;
  // The capture is then 2880 × 1800 pixels for a screenshot of 1280 × 800, so a zoom has finer
  // detail to take from.
  rig.world->pixels_per_point = 2;
  rig.world->windows.erase(rig.world->windows.begin());
  rig.begin();
  EXPECT_EQ(text_of(rig.act("zoom", R"({"region":[0,0,1280,800]})")), "failure: Take a screenshot first.");
  EXPECT_EQ(text_of(rig.act("cursor_position", "{}")), "failure: Take a screenshot first.");
  ASSERT_TRUE(picture_of(rig.shot()));
  // This one is a success with a plain text, as the missing "failure: " shows, unlike the same
  // question before the first screenshot.
  EXPECT_EQ(text_of(rig.act("cursor_position", "{}")), "Tovelo's pointer is not on the screenshot yet.");
  // The right edge may equal the width of 1280, as in the next zoom, but 1281 is past it.
  EXPECT_EQ(text_of(rig.act("zoom", R"({"region":[0,0,1281,800]})")),
            "failure: region must be inside the screenshot (1280 by 800).");
  const Done whole = rig.act("zoom", R"({"region":[0,0,1280,800]})");
  const Picture* p = picture_of(whole);
  ASSERT_TRUE(p) << text_of(whole);
  EXPECT_EQ(p->width, 1280);
  EXPECT_EQ(p->height, 800);
  // 640 × 400 of the screenshot are 720 × 450 points, so 1440 × 900 captured pixels. The result is
  // again 1280 wide.
  const Done corner = rig.act("zoom", R"({"region":[0,0,640,400]})");
  ASSERT_TRUE(picture_of(corner));
  EXPECT_EQ(picture_of(corner)->width, 1280);
  // System Settings moves to a second display: refused until a new screenshot.
  {
    std::lock_guard lock(rig.world->mutex);
    rig.world->displays.push_back({1440, 0, 1920, 1080});
    rig.world->windows[0].window.bounds = {1500, 100, 800, 600};
  }
  // The region's pixels belong to the display of the last screenshot. Once the window is on
  // another display they would name a different place, so the zoom is refused.
  EXPECT_EQ(text_of(rig.act("zoom", R"({"region":[0,0,100,100]})")),
            "failure: System Settings moved to another display: take a screenshot first.");
  ASSERT_TRUE(picture_of(rig.shot()));
  EXPECT_TRUE(picture_of(rig.act("zoom", R"({"region":[0,0,100,100]})")));
}

TEST(ControlRunnerTest, PermissionReportsOnceAndOnEveryChange) {
  Rig rig;
  ASSERT_EQ(text_of(rig.begin()), "OK");
  EXPECT_EQ(rig.dones.size(), 1u);  // both granted: no report
  Rig later;
  // One entry for each check. The second repeats the first, to show that an unchanged state is not
  // reported again.
  later.world->permissions = {{false, true}, {false, true}, {true, true}};
  ASSERT_EQ(text_of(later.begin()), "OK");
  // A report at the first check, another when screen recording is granted at the third, and then
  // the answer to begin.
  ASSERT_EQ(later.dones.size(), 3u);
  EXPECT_EQ(later.dones[0].result, StepResult(PermissionReport{false, true}));
  EXPECT_EQ(later.dones[1].result, StepResult(PermissionReport{true, true}));
  EXPECT_EQ(later.world->permission_checks, 3);
  Rig never;
  never.world->permissions = {{false, false}};
  const Done d = never.begin();
  EXPECT_EQ(text_of(d), "failure: Screen Recording and Accessibility were not turned on for Tovelo in time.");
  EXPECT_EQ(kind_of(d), Kind::unavailable);
  // A check every 500 ms, 601 in all, before begin gives up. On the virtual clock that is 300,500
  // ms, a little over five minutes.
  EXPECT_EQ(never.world->permission_checks, 601);
  EXPECT_EQ(d.duration_ms, 601u * 500);
  // The settings page is not opened while a permission is missing.
  EXPECT_TRUE(never.world->opened_pages.empty());
}

TEST(ControlRunnerTest, BeginFailuresLeaveNoSession) {
  struct Case {
    // Changes the fresh world or its names before begin runs, so each row breaks one thing that
    // begin needs.
    std::function<void(Rig&)> arrange;
    std::string answer;
    Kind kind;
  };
  // pop_back removes the controlled app's window, which is last in the list, and leaves the other
  // app's. Begin must not settle for that one.
  const std::vector<Case> cases{
      {[](Rig& r) { r.world->fail["open"] = "There is no Settings page \"Wifi\"."; },
       "failure: There is no Settings page \"Wifi\".", Kind::failed},
      {[](Rig& r) { r.world->windows.pop_back(); }, "failure: System Settings is not open on the screen.", Kind::refused},
      {[](Rig& r) { r.world->watch_works = false; },
       "failure: Tovelo could not watch for the user's own clicks here, so it does not use the mouse.",
       Kind::unavailable},
      {[](Rig& r) { r.names = std::unexpected(std::string("Tovelo could not read the names it keeps private: locked")); },
       "failure: Tovelo could not read the names it keeps private: locked", Kind::failed},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.arrange(rig);
    const Done d = rig.begin();
    EXPECT_EQ(text_of(d), c.answer);
    EXPECT_EQ(kind_of(d), c.kind);
    // A begin that failed halfway must leave nothing that a later step could use, and the watch
    // must not stay armed.
    EXPECT_EQ(text_of(rig.shot()), "failure: No session has begun.");
    EXPECT_FALSE(rig.world->watch_armed);
  }
}

TEST(ControlRunnerTest, OwnNamesJoinTheSourcesSortedWithoutBlanksOrDuplicates) {
  Rig rig;
  rig.names = std::vector<std::string>{"  ", "Home-WLAN", "jane", "", "Home-WLAN"};
  rig.begin();
  rig.shot();
  ASSERT_TRUE(rig.world->asked_names);
  // "Doe" and "Jane" are not in the list above: they come from the system's own names. Blanks are
  // gone and the repeated name is there once. "jane" stays beside "Jane" because the comparison
  // here minds case, and the sort puts capitals before small letters.
  EXPECT_EQ(rig.world->asked_names->names, (std::vector<std::string>{"Doe", "Home-WLAN", "Jane", "jane"}));
  EXPECT_EQ(rig.world->asked_names->full_name, std::optional<std::string>("Jane Doe"));
}

TEST(ControlRunnerTest, ANewBeginReplacesTheOldSession) {
  Rig rig;
  rig.hold_button();
  const int disarms = rig.world->watch_disarms;
  // The second begin comes without an end of the first, so the runner itself has to close the old
  // session.
  ASSERT_EQ(text_of(rig.begin(2)), "OK");
  // The old session's button went up first, and the watch and presence were reset.
  ASSERT_FALSE(rig.events().empty());
  EXPECT_TRUE(std::holds_alternative<tcs::ButtonUp>(rig.events()[0]));
  EXPECT_GT(rig.world->watch_disarms, disarms);
  EXPECT_EQ(rig.world->presence_begins.size(), 2u);
  EXPECT_EQ(rig.world->presence_begins.back().second, "Working on Wi-Fi");
  // Generation 1 was replaced and not stopped, so its step finds no session and is answered with
  // an error. A stop would have cancelled it without a text.
  EXPECT_EQ(text_of(rig.shot(1)), "failure: No session has begun.");
  EXPECT_TRUE(picture_of(rig.shot(2)));
}

TEST(ControlRunnerTest, StopCancelsQueuedRunsWithoutTouchingTheScreen) {
  Rig rig;
  // Stops every generation up to and including 3, before a single step was submitted. Begin,
  // Screenshot and an action of generations 1 to 3 are then cancelled, while 4 runs as usual.
  rig.runner->stop(3);
  EXPECT_TRUE(cancelled(rig.begin(1)));
  EXPECT_TRUE(cancelled(rig.shot(2)));
  EXPECT_TRUE(cancelled(rig.act("left_click", "{}", 3)));
  // End is answered with OK even for a stopped generation, so whoever ends a session need not know
  // whether it was stopped before.
  EXPECT_EQ(text_of(rig.run(3, End{})), "OK");
  EXPECT_TRUE(rig.world->opened_pages.empty());
  EXPECT_EQ(text_of(rig.begin(4)), "OK");
  EXPECT_TRUE(picture_of(rig.shot(4)));
  // A stop of the running session: its next step is cancelled, its end still answers OK.
  rig.runner->stop(4);
  // Checked right after stop returns and without another step, so stopping itself has to disarm
  // the watch.
  EXPECT_FALSE(rig.world->watch_armed);
  EXPECT_TRUE(cancelled(rig.shot(4)));
  EXPECT_EQ(text_of(rig.run(4, End{})), "OK");
  // The stop outlasts the session's end: generation 4 stays cancelled and does not turn into "No
  // session has begun."
  EXPECT_EQ(text_of(rig.shot(4)), "cancelled");
}

TEST(ControlRunnerTest, UserTakeoverHaltsEveryLaterStep) {
  Rig rig;
  rig.hold_button();
  {
    std::lock_guard lock(rig.world->mutex);
    rig.world->user_took_over = true;
  }
  // A screenshot, a click and another screenshot. The takeover must be remembered, so the later
  // steps get the same answer as the first and not just a single warning.
  for (int i = 0; i < 3; ++i) {
    const Done d = i == 1 ? rig.act("left_click", R"({"coordinate":[5,5]})") : rig.shot(1);
    EXPECT_EQ(text_of(d), "failure: The user clicked or pressed a key, so Tovelo stopped.");
    EXPECT_EQ(kind_of(d), Kind::took_over);
  }
  // The held button went up once, at the first of them, and nothing else was posted.
  const auto e = rig.events();
  // hold_button cleared the earlier events, so these are only the release and the cursor's return.
  // More than two would mean that the button was let go again at a later step or that the click
  // went through.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tcs::ButtonUp>(e[0]));
  EXPECT_TRUE(std::holds_alternative<tcs::MoveTo>(e[1]));
  EXPECT_EQ(text_of(rig.run(1, End{})), "OK");
  // Only this session is halted. A new begin starts with a fresh watch, and its screenshot works
  // again.
  EXPECT_EQ(text_of(rig.begin(2)), "OK");
  EXPECT_TRUE(picture_of(rig.shot(2)));
}

TEST(ControlRunnerTest, AFaultInsideARunIsAnsweredAndTheWorkerGoesOn) {
  Rig rig;
  rig.begin(1);
  {
    std::lock_guard lock(rig.world->mutex);
    // The fake throws from the capture instead of returning an error, which stands for a fault
    // that the steps do not expect.
    rig.world->throws["capture"] = true;
  }
  const Done d = rig.shot(1);
  // A fixed sentence and not the text of the exception, with a duration of 0.
  EXPECT_EQ(text_of(d), "failure: Tovelo's hands stopped working on this computer.");
  EXPECT_EQ(d.duration_ms, 0u);
  // The session is dropped after a fault, because its state can no longer be relied on. The fake
  // would still throw here, but the step ends before it reaches the capture.
  EXPECT_EQ(text_of(rig.shot(1)), "failure: No session has begun.");
  {
    std::lock_guard lock(rig.world->mutex);
    rig.world->throws.clear();
  }
  // This begin is answered by the same runner, so the exception did not end its worker.
  EXPECT_EQ(text_of(rig.begin(2)), "OK");
}

TEST(ControlRunnerTest, ActionsAreParsedBeforeTheSessionIsAsked) {
  Rig rig;
  // There is no session yet, but a bad action gets its own refusal first. The valid screenshot
  // below it gets as far as the missing session.
  EXPECT_EQ(text_of(rig.act("hold_key", "{}")), "failure: hold_key is not available here.");
  EXPECT_EQ(text_of(rig.act("screenshot", "{}")), "failure: No session has begun.");
  rig.begin(1);
  const auto before = rig.clock();
  EXPECT_EQ(text_of(rig.act("wait", R"({"duration":1.5})")), "OK");
  // The wait runs on the virtual clock, so it is exactly as long as asked and costs the test no
  // real time.
  EXPECT_EQ(rig.clock() - before, 1500ms);
}

TEST(ControlReplyTest, TextAndImageLimits) {
  using tovelo_common::generated::protocol::AppMessage;
  // Takes the control reply out of the message. std::get throws if the message holds another kind,
  // which would fail the test.
  auto control = [](const AppMessage& m) { return std::get<AppMessage::ControlReply>(m.value); };
  const std::string long_text(600, 'x');
  // A text over the limit is cut to its first 500 characters and still sent, whereas a picture
  // over its limit is refused whole, since part of a PNG would be of no use.
  EXPECT_EQ(control(reply("p", "r", Success{long_text}, 12)).text, std::string(500, 'x'));
  // Exactly at the limit, counted in base64 characters. Base64 grows in groups of four, so the
  // 8,000,004 below is the next length that can occur.
  const Picture fits{std::string(8'000'000, 'A'), 10, 10};
  const auto sent = control(reply("p", "r", Success{fits}, std::nullopt));
  EXPECT_TRUE(sent.ok);
  EXPECT_TRUE(sent.image);
  const Picture too_big{std::string(8'000'004, 'A'), 10, 10};
  const auto refused = control(reply("p", "r", Success{too_big}, std::nullopt));
  // The reply turns into an error without an image, although the step itself was a success.
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.error, std::optional<std::string>("The screenshot is too big to send."));
}

}  // namespace
