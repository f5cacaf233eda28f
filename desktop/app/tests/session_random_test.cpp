// Long random interleavings of service messages (duplicated, reordered, replayed after a resume)
// and user commands, with the session's invariants checked after every input:
// - no entry id appears twice in a problem or in a stored record;
// - the screens' picture built from the events alone equals the snapshot;
// - an entry that has finished never changes again (only a call may still be blocked) and is
//   never lost;
// - every function call ends answered or closed, and is never answered twice;
// - the stored conversation reads back equal to the record made from the screens' snapshot.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include "app/core/conversations/conversations.hpp"
#include "session_support.hpp"

namespace session_test {
namespace {

using core::session::CallPhase;
using core::session::Entry;
using core::session::ScreenEvent;

// Says whether an entry has reached a form that check() will hold it to. A user entry counts at
// once, an assistant entry when its text is done, and a call when its phase is one of the six end
// phases. Stop and control entries fall through to false, so they may go on changing.
bool finished(const Entry& e) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Entry::User>) return true;
        if constexpr (std::is_same_v<T, Entry::Assistant>) return x.done;
        if constexpr (std::is_same_v<T, Entry::Call>)
          return x.phase == CallPhase::ok || x.phase == CallPhase::error || x.phase == CallPhase::denied ||
                 x.phase == CallPhase::blocked || x.phase == CallPhase::timeout || x.phase == CallPhase::stopped;
        return false;
      },
      e.value);
}

// The service's side of one problem: messages in seq order, and what it has sent so far.
struct Service {
  explicit Service(std::string problem_id = {}) : problem(std::move(problem_id)) {}
  std::string problem;
  std::int64_t seq = 0;
  std::vector<std::string> sent;  // every frame in the order the service wrote it
  // This is also the index of the next frame to hand over. It moves back in reconnect() and
  // forward by two in swap_next().
  std::size_t delivered = 0;      // frames of `sent` the app has been handed in order
  int next_message = 0;
  int next_call = 0;

  // Writes a frame with the next seq, so the first one has seq 1. The rest is a run of ready JSON
  // members without a leading comma, or empty. The frame is only queued here; the app sees it when
  // a later step delivers it.
  std::string add(std::string type, std::string rest) {
    std::string f = R"({"type":")" + type + R"(","problem_id":")" + problem + R"(","seq":)" + std::to_string(++seq);
    if (!rest.empty()) f += "," + rest;
    sent.push_back(f + "}");
    return sent.back();
  }
};

// Counts what a walk reached, so the test can tell a run that checked something from one that did
// nothing.
struct Stats {
  int sends = 0, results = 0, stops = 0, saves = 0;
};

class Interleaving {
 public:
  Stats stats;
  // The choices of the walk are all drawn from this one generator, so a failing seed can be run
  // again to repeat its steps.
  explicit Interleaving(std::uint32_t seed) : rng_(seed) {}

  // The service has to greet the app before a problem is started. The walk stops at the first
  // failure, which keeps later steps from burying it under errors that follow from it.
  void run(int steps) {
    input(hello_ok);
    start("the printer is broken");
    for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i) step();
    // Let every run finish, then end: every call must be answered or closed.
    for (auto& [key, run] : runs_) feed(d_.state.on_outcome(run.call_id, ok_outcome(), std::nullopt));
    // The loop above feeds effects while it walks runs_, and feed() may add a run to that map.
    // That is allowed because inserting into a std::map leaves its iterators valid; erasing inside
    // the loop would not be.
    runs_.clear();
    feed(d_.state.end_problem(protocol::EndReason::user_closed));
    // Saves once more whether or not the last effects asked for it, so the final state is compared
    // with its stored form.
    save_and_check();
  }

 private:
  // Gives a number from 0 to n - 1; n must be at least 1, so callers check for empty containers
  // first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  static tovelo_common::runtime::FunctionOutcome ok_outcome() {
    using O = tovelo_common::runtime::FunctionOutcome;
    return O{O::Ok{json::Value{{"fine", true}}, 3}};
  }

  // The text may be a reference into service_.sent, which feed() can grow and so move in memory.
  // It is therefore used only by d_.run() and must not be read once feed() has begun.
  void input(const std::string& raw) { feed(d_.run(raw)); }

  // The app chooses the problem id, so the service side can only be made after the start has gone
  // through. Frames still queued for the previous problem are dropped, but its unfinished runs
  // stay in runs_ and can report later.
  void start(const std::string& text) {
    feed(d_.run("start:" + text));
    service_ = Service{d_.problem_id()};
    service_.add("problem_started", "");
  }

  // Picks one input by weight from a number between 0 and 99; for example, 47 falls in the range
  // from 45 to 49 and swaps two frames. Plain delivery has the largest share, 40 in 100, so that
  // the queue keeps draining. A step that finds nothing to act on returns without doing anything.
  void step() {
    const int r = pick(100);
    if (r < 40) {
      deliver_next();
    } else if (r < 45) {
      replay();
    } else if (r < 50) {
      swap_next();
    } else if (r < 53) {
      reconnect();
    } else if (r < 65) {
      service_speaks();
    } else if (r < 75) {
      finish_a_run();
    } else if (r < 80) {
      input("type:and also " + std::to_string(pick(1000)));
    } else if (r < 86) {
      decide();
    } else if (r < 88) {
      feed(d_.state.stop_turn());
    } else if (r < 90) {
      // This call is not fed, so whatever it changes is first checked after the next input.
      d_.state.mark_start_sent(d_.problem_id());
    } else if (r < 92) {
      feed(d_.state.user_event(protocol::UserEventKind::steps_done, std::nullopt));
    } else if (r < 94) {
      control();
    } else if (r < 95) {
      // An ended problem is continued and an open one is ended, so the same small share of steps
      // covers both. Continuing starts a problem with a new id, which needs a new Service with its
      // own seq.
      const auto& p = d_.state.problem();
      if (p && p->ended) {
        feed(d_.state.continue_conversation(d_.fresh(), "again", {}, {}, *d_.fixture.core));
        service_ = Service{d_.problem_id()};
        service_.add("problem_started", "");
      } else {
        feed(d_.state.end_problem(protocol::EndReason::user_closed));
      }
    } else if (r < 96) {
      start("a new problem " + std::to_string(pick(100)));
    } else {
      service_.add("problem_update", chance(15) ? R"("status":"fixed","summary":"All good.")"
                                                : R"("status":"verifying","title":"Printer")");
    }
  }

  // The service writes something new for its problem.
  void service_speaks() {
    // Half the time this queues an assistant message and otherwise a function call. Message and
    // call numbers restart with each Service, so an id such as c1 comes back in a later problem.
    const int r = pick(10);
    if (r < 5) {
      const std::string id = "m" + std::to_string(++service_.next_message);
      // A message has one to four parts that share an id, and only the last one says done. The
      // parts are separate frames, so other inputs can fall between them.
      const int parts = 1 + pick(4);
      for (int i = 0; i < parts; ++i)
        service_.add("assistant_text", R"("message_id":")" + id + R"(","delta":"part )" + std::to_string(i) +
                                           R"( ","done":)" + (i + 1 == parts ? "true" : "false"));
    } else {
      static const std::vector<std::string> functions = {"net.check", "net.fix",  "net.big", "misc.fix",
                                                         "ui.steps",  "nope.fn", "print.fix"};
      const std::string id = "c" + std::to_string(++service_.next_call);
      service_.add("function_call", R"("call_id":")" + id + R"(","function":")" + functions[pick(functions.size())] +
                                        R"(","params":{"n":)" + std::to_string(pick(9)) + R"(},"approval":{"required":true})");
    }
  }

  void deliver(const std::string& frame) { input(frame); }
  void deliver_next() {
    if (service_.delivered < service_.sent.size()) deliver(service_.sent[service_.delivered++]);
  }
  // Hands over one earlier frame again and leaves the position alone, so the app must recognise a
  // frame it has already handled.
  void replay() {
    if (service_.delivered == 0) return;
    deliver(service_.sent[pick(static_cast<int>(service_.delivered))]);
  }
  // Needs two waiting frames. With 4 delivered out of 6, it hands over index 5, then index 4, and
  // goes on from 6.
  void swap_next() {
    if (service_.delivered + 1 >= service_.sent.size()) return;
    deliver(service_.sent[service_.delivered + 1]);
    deliver(service_.sent[service_.delivered]);
    service_.delivered += 2;
  }
  // The connection drops; the next hello_ok resumes the problem and the service replays from
  // somewhere before what the app has seen.
  void reconnect() {
    input("conn:offline");
    input(R"({"type":"hello_ok","protocol":1,"server_version":"s1","user":{"email":"a@b"},"resumed_problem_id":")" +
          service_.problem + R"(","features":["stop_turn","conversation"]})");
    // Goes back three frames, but not below the start: 10 becomes 7, and 2 becomes 0. The next
    // deliveries then repeat frames the app already has.
    service_.delivered = service_.delivered > 3 ? service_.delivered - 3 : 0;
  }

  void finish_a_run() {
    if (runs_.empty()) return;
    auto it = std::next(runs_.begin(), pick(static_cast<int>(runs_.size())));
    using O = tovelo_common::runtime::FunctionOutcome;
    const O outcome = chance(80) ? ok_outcome() : O::error("broken", "It broke.");
    // The id is copied and the run erased before the outcome is fed, because erasing ends the life
    // of the entry and feeding may add new runs.
    const std::string call = it->second.call_id;
    runs_.erase(it);
    feed(d_.state.on_outcome(call, outcome, std::nullopt));
    // A second outcome for the same call must not lead to a second function_result; sent() would
    // catch it through answered_.
    if (chance(10)) feed(d_.state.on_outcome(call, outcome, std::nullopt));  // a late duplicate
  }

  // Acts for the user on the first call that waits for an approval or an answer. It returns right
  // after, because the decision can change the entries this loop is walking over.
  void decide() {
    if (!d_.state.problem()) return;
    for (const auto& e : d_.state.problem()->entries) {
      const auto* c = std::get_if<Entry::Call>(&e.value);
      if (!c) continue;
      if (c->phase == CallPhase::awaiting_approval) {
        feed(d_.state.decide_call(c->id, chance(70), chance(20), *d_.fixture.core));
        return;
      }
      if (c->phase == CallPhase::awaiting_answer) {
        feed(d_.state.answer_call(c->id, json::Value{{"done", chance(50)}}));
        return;
      }
    }
  }

  // Request ids come from a small range, so the same one can turn up again in a walk. Only an
  // action carries a name.
  void control() {
    static const std::vector<std::string> ops = {"begin", "screenshot", "action", "end"};
    const std::string op = ops[pick(4)];
    input(R"({"type":"control_request","problem_id":")" + service_.problem + R"(","request_id":"q)" +
          std::to_string(pick(99)) + R"(","op":")" + op + "\"" + (op == "action" ? R"(,"name":"click")" : "") + "}");
  }

  // Carries the effects out the way the service and the runtime would, then checks everything.
  void feed(const Effects& effects) {
    // A started run is only noted here and ends in a later step, which lets other inputs arrive
    // while it is under way. Messages go to the service's side and screen events to the picture.
    for (const auto& e : effects) {
      if (const auto* run = std::get_if<Effect::RunCall>(&e.value)) {
        // The key needs the problem id as well, since call ids start again at c1 for each problem.
        runs_[{run->run.problem_id, run->run.call_id}] = run->run;
      } else if (const auto* s = std::get_if<Effect::Send>(&e.value)) {
        sent(s->message);
      } else if (const auto* screen = std::get_if<Effect::Screen>(&e.value)) {
        show(screen->event);
      }
    }
    // The check waits until all effects are applied; halfway through, the picture may rightly lag
    // behind the state.
    check();
    if (core::session::needs_save(effects)) save_and_check();
  }

  // Plays the service's answer to what the app sends. Replies are queued behind the frames already
  // written, so the app meets them only after further steps.
  void sent(const protocol::AppMessage& m) {
    ++stats.sends;
    if (const auto* r = std::get_if<protocol::AppMessage::FunctionResult>(&m.value)) {
      const auto key = std::make_pair(r->problem_id, r->call_id);
      ++stats.results;
      // The set is not cleared between problems, so a result sent again much later in the walk is
      // also noticed.
      EXPECT_TRUE(answered_.insert(key).second) << "a second function_result for " << r->call_id;
    } else if (const auto* a = std::get_if<protocol::AppMessage::CallApproved>(&m.value)) {
      // The service side exists only for the current problem, so an approval for an earlier one
      // gets no reply.
      if (a->problem_id != service_.problem) return;
      // The service lets 85 in 100 approved calls proceed and blocks the others, which is how a
      // call can be blocked after its approval.
      if (chance(85)) {
        service_.add("call_proceed", R"("call_id":")" + a->call_id + "\"");
      } else {
        service_.add("call_blocked", R"("call_id":")" + a->call_id + R"(","reason":"not_allowed")");
      }
    } else if (const auto* s = std::get_if<protocol::AppMessage::StopTurn>(&m.value)) {
      ++stats.stops;
      if (s->problem_id == service_.problem)
        service_.add("turn_stopped", R"("seen_seq":)" + std::to_string(s->seen_seq));
    }
  }

  // The screens' own picture, built from events alone.
  void show(const ScreenEvent& event) {
    if (const auto* p = std::get_if<ScreenEvent::Problem>(&event.value)) {
      // A different problem id empties the list of entries; an update of the same problem replaces
      // only the header.
      if (screen_problem_ != p->problem.id) screen_entries_.clear();
      screen_problem_ = p->problem.id;
      screen_header_ = p->problem;
    } else if (const auto* e = std::get_if<ScreenEvent::Entry>(&event.value)) {
      EXPECT_EQ(e->problem_id, screen_problem_) << "an entry event for a problem the screens do not show";
      auto it = std::find_if(screen_entries_.begin(), screen_entries_.end(),
                             [&](const Entry& x) { return x.id() == e->entry.id(); });
      // A new id is added at the end and a known one is replaced where it stands. The order thus
      // follows the first event of each entry, and it has to match the order in the snapshot.
      if (it == screen_entries_.end()) {
        screen_entries_.push_back(e->entry);
      } else {
        *it = e->entry;
      }
    } else if (const auto* c = std::get_if<ScreenEvent::Conversation>(&event.value)) {
      screen_conversation_ = c->conversation;
    }
  }

  // Compares the state with the screens' picture and with the entries already seen as finished.
  // Without a current problem there is nothing to compare.
  void check() {
    const auto snap = d_.state.snapshot();
    if (!snap.problem) return;
    const auto& entries = snap.problem->entries;
    std::set<std::string> ids;
    for (const auto& e : entries) EXPECT_TRUE(ids.insert(e.id()).second) << "entry " << e.id() << " appears twice";
    // This one stops the check when it fails, since entries of two different problems would differ
    // throughout.
    ASSERT_EQ(screen_problem_, snap.problem->id);
    EXPECT_EQ(screen_entries_, entries) << "the events do not add up to the snapshot";
    EXPECT_EQ(screen_header_, snap.problem->summary_view());
    if (snap.conversation) {
      EXPECT_EQ(screen_conversation_, snap.conversation);
    }
    for (const auto& e : entries) {
      const auto key = std::make_pair(snap.problem->id, e.id());
      auto done = finished_.find(key);
      if (done != finished_.end()) {
        // Works on a copy of the finished entry. If the call is now blocked, the copy takes over
        // the phase and the reason, so a difference in another member, such as the result, still
        // fails.
        auto was = done->second;
        if (const auto* c = std::get_if<Entry::Call>(&e.value); c && c->phase == CallPhase::blocked) {
          std::get<Entry::Call>(was.value).phase = CallPhase::blocked;
          std::get<Entry::Call>(was.value).blocked_reason = c->blocked_reason;
        }
        EXPECT_EQ(e, was) << "a finished entry changed";
      }
      // The newest form replaces the old one, so a call that has become blocked is held to that
      // and cannot go back to ok.
      if (finished(e)) finished_.insert_or_assign(key, e);
    }
    for (const auto& [key, entry] : finished_) {
      // Finished entries of earlier problems stay in the map, but the snapshot shows only the
      // current problem's entries.
      if (key.first != snap.problem->id) continue;
      EXPECT_TRUE(ids.count(key.second)) << "the finished entry " << key.second << " was lost";
    }
  }

  // Builds the expected record from the snapshot, compares it with the state's own record, then
  // saves that record and loads it again. When the state has no record to give, there is nothing
  // to check.
  void save_and_check() {
    auto record = d_.state.conversation_record(d_.fixture.clock->wall_ms());
    if (!record) return;
    ++stats.saves;
    const auto snap = d_.state.snapshot();
    ASSERT_TRUE(snap.conversation);
    std::vector<Entry> expected = snap.conversation->earlier;
    if (snap.problem) {
      // The entries of the current problem come after the earlier ones and are settled under its
      // number, the count of earlier problems plus one.
      for (auto& e : core::session::closing_entries(*snap.problem))
        expected.push_back(core::session::settle_entry(std::move(e), snap.conversation->problems + 1));
    }
    EXPECT_EQ(record->entries, expected);
    core::conversations::Conversations store(d_.fixture.core->db());
    ASSERT_TRUE(store.save(*record));
    auto loaded = store.load(record->id);
    // Two things must hold: the load worked, and it found a conversation with this id.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->entries, record->entries) << "the stored conversation does not read back";
    std::set<std::string> ids;
    for (const auto& e : record->entries) {
      EXPECT_TRUE(ids.insert(e.id()).second) << "stored entry " << e.id() << " appears twice";
      const auto* c = std::get_if<Entry::Call>(&e.value);
      if (!c) continue;
      // A call may still be running in the session, but in the record it must stand in one of its
      // end phases.
      EXPECT_TRUE(finished(e)) << "a stored call is still open: " << e.id();
      // Takes away the problem number in front, so 2/c1 becomes c1. An id without a slash stays
      // whole, because npos + 1 wraps round to 0.
      const std::string own = c->id.substr(c->id.find('/') + 1);
      // Only the current problem's id is at hand, so entries that do not carry its number get an
      // empty string and skip the check below.
      const std::string problem = snap.problem && e.id().starts_with(std::to_string(snap.conversation->problems + 1) + "/")
                                      ? snap.problem->id
                                      : std::string();
      // A call that ended as ok, error or denied must have been answered to the service. Blocked,
      // stopped and timed-out calls are left out of this check.
      if (!problem.empty() && (c->phase == CallPhase::ok || c->phase == CallPhase::error || c->phase == CallPhase::denied)) {
        EXPECT_TRUE(answered_.count({problem, own})) << "call " << own << " ended without an answer to the service";
      }
    }
  }

  std::mt19937 rng_;
  Driver d_;
  Service service_;
  // Runs the app has asked for that have not yet reported an outcome.
  std::map<std::pair<std::string, std::string>, core::session::CallRun> runs_;
  std::set<std::pair<std::string, std::string>> answered_;
  // The last finished form of each entry, by problem and entry id.
  std::map<std::pair<std::string, std::string>, Entry> finished_;
  std::string screen_problem_;
  std::optional<core::session::ProblemSummary> screen_header_;
  std::vector<Entry> screen_entries_;
  std::optional<core::session::ConversationView> screen_conversation_;
};

TEST(SessionRandomTest, LongInterleavingsKeepTheInvariants) {
  Stats total;
  // A failure ends the seeds as well as the walk, and the trace names the seed to repeat.
  for (std::uint32_t seed = 1; seed <= 16 && !::testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Interleaving run(seed);
    run.run(500);
    total.results += run.stats.results;
    total.stops += run.stats.stops;
    total.saves += run.stats.saves;
  }
  // The walk must reach the paths it is meant to check.
  std::printf("function results %d, stops %d, saves %d\n", total.results, total.stops, total.saves);
  // The limits apply to the sum over all seeds, not to a single walk. If a change to the weights
  // in step() makes results, stops or saves too rare, the test fails here instead of passing
  // without having checked them.
  EXPECT_GT(total.results, 40);
  EXPECT_GT(total.stops, 5);
  EXPECT_GT(total.saves, 500);
}

}  // namespace
}  // namespace session_test
