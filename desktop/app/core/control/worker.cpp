/*
 * Steps handed to submit go into a shared queue, and one detached thread takes them out, runs them
 * against a single control session and hands each result to the done callback. A begin step waits
 * for permissions, finds the controlled window, starts the watch and stores the session; later
 * steps must carry the same run number, or they are refused. Stopping works beside the queue: stop
 * raises a shared mark, which the worker compares with the run at set points. The thread owns its
 * own copies of what it uses, so it can outlive the runner while it empties the queue.
 */
#include "app/core/control/worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/core/control/session.hpp"
#include "common/encoding/base64.hpp"
#include "common/log/log.hpp"

namespace core::control {

namespace tc = tovelo_control;
using namespace std::chrono_literals;

// The queue between submit and the worker. `open` turns false when the runner goes; `alive`
// turns false when the worker has ended.
struct ControlRunner::Channel {
  // Guards queue, open and alive; ready is signalled after a push and when open turns false.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Step> queue;
  bool open = true;
  bool alive = true;
};

namespace {

constexpr std::string_view hands_stopped = "Tovelo's hands stopped working on this computer.";
// Each check without both permissions is followed by a 500 ms pause, so the wait gives up after
// about 300 seconds.
constexpr int permission_checks = 601;
constexpr auto permission_pause = 500ms;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::control");
  return l;
}

Failure fail(protocol::ControlReplyKind kind, std::string text) { return Failure{kind, std::move(text)}; }
// A failure without text means cancelled; summary tells it apart from other failures by that
// missing text.
Failure cancelled() { return Failure{protocol::ControlReplyKind::failed, std::nullopt}; }

// Runs on the worker thread alone, so session needs no lock; only channel and the cancel mark are
// shared with the runner's callers.
struct Worker {
  std::shared_ptr<ControlRunner::Channel> channel;
  CancelMark cancel;
  DoneCallback done;
  NamesSource names;
  std::shared_ptr<tc::session::Host> host;
  std::shared_ptr<tc::session::System> system;
  std::optional<ControlSession> session;

  // The mark holds the highest run stopped so far, so a mark of 5 stops runs 5 and below while run
  // 6 goes on.
  bool stopped(std::uint64_t generation) const { return cancel->load(std::memory_order_acquire) >= generation; }

  void reset_watch() {
    system->watch_disarm();
    system->presence_end();
  }

  // The held button is released first, because that needs the session's platform, which the reset
  // destroys. Without a session this still clears the watch and the presence.
  void end_session() {
    if (session) {
      release_held(*session);
      session.reset();
    }
    reset_watch();
  }

  // Joins the system's names with those from the names callback, whose error ends the whole call.
  // Sorting comes before unique, which drops only neighbouring duplicates: "b", "a", " ", "b"
  // becomes "a", "b".
  std::expected<tc::privacy::PrivateNames, std::string> add_own_names() {
    tc::privacy::PrivateNames own = system->own_names();
    auto more = names();
    if (!more) return std::unexpected(more.error());
    for (auto& n : *more) own.names.push_back(std::move(n));
    std::erase_if(own.names, [](const std::string& n) {
      return n.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    });
    std::sort(own.names.begin(), own.names.end());
    own.names.erase(std::unique(own.names.begin(), own.names.end()), own.names.end());
    return own;
  }

  // Ends the previous session first, so a failed begin leaves none behind and later steps are
  // refused. The new session is stored only once everything it needs has succeeded.
  StepResult begin(const Step& step, const Begin& b) {
    end_session();
    std::optional<tc::session::System::Permissions> reported;
    for (int check = 1;; ++check) {
      const auto p = system->permissions();
      const bool granted = p.screen && p.accessibility;
      // Reports go out through done ahead of the step's final answer: one at the first check if
      // something is missing, then one per change. With both off, then screen on, then both on,
      // that makes three; with both on from the start, none.
      if ((check == 1 && !granted) || (reported && *reported != p)) {
        reported = p;
        done(Done{step.run, step.problem_id, step.request_id, 0, PermissionReport{p.screen, p.accessibility}});
      }
      if (granted) break;
      // Looked at once per round, so a stop ends the wait without using up the remaining checks.
      if (stopped(step.run)) return cancelled();
      system->sleep(permission_pause);
      if (check >= permission_checks)
        return fail(protocol::ControlReplyKind::unavailable,
                    "Screen Recording and Accessibility were not turned on for Tovelo in time.");
    }
    auto platform = host->open(b.page);
    if (!platform) return fail(protocol::ControlReplyKind::failed, platform.error());
    auto windows = (*platform)->windows();
    if (!windows) return fail(protocol::ControlReplyKind::failed, windows.error());
    const tc::geometry::Window* target = nullptr;
    // Picks the largest controlled window on layer 0; on equal areas the later one in the list
    // wins. target points into windows, which must stay unchanged while it is used.
    for (const auto& w : *windows)
      if (w.controlled && w.layer == 0 && (!target || w.bounds.area() >= target->bounds.area())) target = &w;
    ControlSession s;
    if (!target) return fail(protocol::ControlReplyKind::refused, s.app_name + " is not open on the screen.");
    // The display is chosen by the window's centre: x 100 and width 400 give 300.
    const auto display = (*platform)->display_at(
        {target->bounds.x + target->bounds.width * 0.5, target->bounds.y + target->bounds.height * 0.5});
    // Opening the platform may take a while, so a stop is looked for again before the watch starts
    // and there is something to undo.
    if (stopped(step.run)) return cancelled();
    if (!system->watch_start())
      return fail(protocol::ControlReplyKind::unavailable,
                  "Tovelo could not watch for the user's own clicks here, so it does not use the mouse.");
    auto names_now = add_own_names();
    if (!names_now) {
      // The watch is already running here, so this failure has to end it before returning.
      reset_watch();
      return fail(protocol::ControlReplyKind::failed, names_now.error());
    }
    system->presence_begin(display, b.text);
    s.generation = step.run;
    s.platform = std::move(*platform);
    s.names = std::move(*names_now);
    session = std::move(s);
    return Success{std::string("OK")};
  }

  // The session's answer when a stop or the user's takeover has halted it; nothing when it goes on.
  std::optional<StepResult> halted_check() {
    ControlSession& s = *session;
    // The first sighting of a stop or takeover sets halted and releases the button once. The flag
    // keeps the session halted even after reset_watch, whatever took_over says later.
    if (!s.halted && (stopped(s.generation) || system->took_over())) {
      s.halted = true;
      release_held(s);
    }
    if (!s.halted) return std::nullopt;
    // A stop wins over a takeover when both have happened, so the answer is then cancelled.
    if (stopped(s.generation)) return cancelled();
    reset_watch();
    return fail(protocol::ControlReplyKind::took_over, "The user clicked or pressed a key, so Tovelo stopped.");
  }

  StepResult answer_of(StepOutcome outcome) {
    if (!outcome) {
      switch (outcome.error().kind) {
        case StepError::Kind::refused: return fail(protocol::ControlReplyKind::refused, outcome.error().message);
        case StepError::Kind::failed: return fail(protocol::ControlReplyKind::failed, outcome.error().message);
        // The step was halted midway; halted_check works out whether by a stop or by the user, and
        // cancelled is used if it finds neither.
        case StepError::Kind::halted: return halted_check().value_or(cancelled());
      }
    }
    if (auto* t = std::get_if<TextAnswer>(&*outcome)) return Success{std::move(t->text)};
    auto& img = std::get<ImageAnswer>(*outcome);
    return Success{Picture{tovelo_common::encoding::base64_encode(std::span<const std::uint8_t>(img.png)),
                           static_cast<std::int64_t>(img.width), static_cast<std::int64_t>(img.height)}};
  }

  StepResult run(const Step& step) {
    // A stopped run is dealt with before anything else. Its session, or an older one, is ended,
    // but a session of a higher run is kept. An end step still gets OK, since its aim is met.
    if (stopped(step.run)) {
      if (session && session->generation <= step.run) end_session();
      if (std::holds_alternative<End>(step.op)) return Success{std::string("OK")};
      return cancelled();
    }
    if (const auto* b = std::get_if<Begin>(&step.op)) return begin(step, *b);
    if (std::holds_alternative<End>(step.op)) {
      end_session();
      return Success{std::string("OK")};
    }
    std::optional<tc::action::Action> action;
    if (const auto* a = std::get_if<Action>(&step.op)) {
      // Parsed before the session check, so a malformed action is refused with the parser's
      // message even when no session has begun.
      auto parsed = tc::action::Action::parse(a->name, a->input.value_or(tovelo_common::json::Value()));
      if (!parsed) return fail(protocol::ControlReplyKind::refused, parsed.error());
      action = std::move(*parsed);
    }
    if (!session || session->generation != step.run)
      return fail(protocol::ControlReplyKind::refused, "No session has begun.");
    if (auto h = halted_check()) return std::move(*h);
    return answer_of(action ? perform(*session, *action) : screenshot(*session));
  }

  // Builds the log wording from the kind of result only; failure messages and answer texts stay
  // out of the log.
  static std::string summary(const StepResult& r) {
    if (const auto* s = std::get_if<Success>(&r)) {
      if (const auto* p = std::get_if<Picture>(&s->value)) return fmt::format("a {}x{} screenshot", p->width, p->height);
      return "done";
    }
    const auto& f = std::get<Failure>(r);
    if (!f.text) return "cancelled";
    static constexpr std::string_view kinds[] = {"Refused", "Failed", "TookOver", "Unavailable"};
    using K = protocol::ControlReplyKind;
    switch (f.kind.value) {
      case K::refused: return std::string(kinds[0]);
      case K::failed: return std::string(kinds[1]);
      case K::took_over: return std::string(kinds[2]);
      case K::unavailable: return std::string(kinds[3]);
    }
    return "failed";
  }

  void loop() {
    while (true) {
      Step step;
      {
        std::unique_lock lock(channel->mutex);
        // A closed channel with steps left still passes this wait, so the queue is emptied before
        // the loop breaks. The lock ends with this block, letting submit add steps while one runs.
        channel->ready.wait(lock, [&] { return !channel->queue.empty() || !channel->open; });
        if (channel->queue.empty()) break;
        step = std::move(channel->queue.front());
        channel->queue.pop_front();
      }
      const auto started = system->now();
      StepResult result;
      std::uint64_t ms = 0;
      try {
        result = run(step);
        const auto elapsed = system->now() - started;
        // A clock that went backwards counts as 0 ms. ms is set only after run returns, so a step
        // that threw also reports 0.
        ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      } catch (...) {
        // The session is dropped as it is: nothing is released on a platform that just failed.
        session.reset();
        try {
          reset_watch();
        } catch (...) {
        }
        result = fail(protocol::ControlReplyKind::failed, std::string(hands_stopped));
      }
      logger()->info("do it for me, session {}: {} in {} ms", step.run, summary(result), ms);
      done(Done{step.run, std::move(step.problem_id), std::move(step.request_id), ms, std::move(result)});
    }
    try {
      end_session();
    } catch (...) {
    }
    // Set under the lock, so submit either sees a live worker or knows that its step would not be
    // taken.
    std::lock_guard lock(channel->mutex);
    channel->alive = false;
  }
};

}  // namespace

ControlRunner::ControlRunner(CancelMark cancel, DoneCallback done, NamesSource names,
                             std::shared_ptr<tc::session::Host> host, std::shared_ptr<tc::session::System> system)
    : cancel_(std::move(cancel)),
      done_(std::move(done)),
      names_(std::move(names)),
      host_(std::move(host)),
      system_(std::move(system)) {}

// Does not wait for the thread, so done and names may still be called after the runner is gone.
// The locks are taken in the same order as in submit, which rules out a deadlock between them.
ControlRunner::~ControlRunner() {
  std::lock_guard lock(mutex_);
  if (!channel_) return;
  std::lock_guard inner(channel_->mutex);
  channel_->open = false;
  channel_->ready.notify_all();
}

void ControlRunner::submit(Step step) {
  std::unique_lock lock(mutex_);
  if (channel_) {
    std::unique_lock inner(channel_->mutex);
    if (channel_->alive) {
      channel_->queue.push_back(std::move(step));
      channel_->ready.notify_one();
      return;
    }
    // The channel may be destroyed by the reset below, so its mutex must be unlocked first. mutex_
    // is then let go too, so that done_ may call submit again without deadlocking.
    inner.unlock();
    // The worker is gone: forget it, so the next submit starts a new one, and answer this step.
    channel_.reset();
    lock.unlock();
    done_(Done{step.run, std::move(step.problem_id), std::move(step.request_id), 0,
               Failure{protocol::ControlReplyKind::failed, std::string(hands_stopped)}});
    return;
  }
  channel_ = std::make_shared<Channel>();
  // No other thread knows the channel yet, so this push needs no lock.
  channel_->queue.push_back(std::move(step));
  auto worker = std::make_shared<Worker>(Worker{channel_, cancel_, done_, names_, host_, system_, std::nullopt});
  std::thread([worker] { worker->loop(); }).detach();
}

void ControlRunner::stop(std::uint64_t run) {
  std::uint64_t seen = cancel_->load();
  // Only ever raises the mark: from 4, stop(7) gives 7, and a later stop(5) leaves it at 7. A
  // failed exchange reloads seen, so the comparison is made afresh.
  while (seen < run && !cancel_->compare_exchange_weak(seen, run)) {
  }
  // Done on the caller's thread without waiting for the worker, which may be in the middle of a
  // step; system_ is therefore used from two threads.
  system_->watch_disarm();
  system_->presence_end();
}

RunnerFactory runner_factory(std::shared_ptr<tc::session::Host> host, std::shared_ptr<tc::session::System> system) {
  return [host, system](CancelMark cancel, DoneCallback done, NamesSource names) -> std::unique_ptr<Runner> {
    return std::make_unique<ControlRunner>(std::move(cancel), std::move(done), std::move(names), host, system);
  };
}

}  // namespace core::control
