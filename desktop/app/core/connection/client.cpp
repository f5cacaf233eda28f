/*
 * Turns commands from the screens, messages from the service and results of background work into
 * changes of one session state, then carries out what a change asks for. Those effects show
 * events, queue messages for the link, post function runs and catalog checks to thread pools,
 * drive the screen-control runner and save the conversation. Results of runs, control steps and
 * the local rescue come back as new state changes, which can yield further effects. The state and
 * the rescue have a mutex each, and neither is held while the other is taken.
 */
#include "app/core/connection/client.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/core/app_core/core.hpp"
#include "app/core/catalog_updates/catalog_updates.hpp"
#include "app/core/control/names.hpp"
#include "app/core/language/language.hpp"
#include "app/core/session/outgoing.hpp"
#include "app/core/words/words.hpp"
#include "common/log/log.hpp"

namespace core::connection {

namespace asio = boost::asio;
using session::Effect;
using session::Effects;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get(log_target);
  return l;
}

// This and the next constant are positions in the list that words::now() returns, so they must be
// kept in step with that list.
constexpr std::size_t kNoLongerKept = 25;
constexpr std::size_t kRescueTitle = 96;
// 90 days of 86,400,000 ms each.
constexpr std::int64_t kKeepConversationsMs = 7'776'000'000;

std::int64_t wall_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return std::max<std::int64_t>(ms, 0);
}

// The problem a message for the service belongs to; none for hello.
std::optional<std::string> problem_of(const protocol::AppMessage& m) {
  // The test is made at compile time for each message type, so a new type with a problem_id member
  // is covered without a change here.
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        if constexpr (requires { v.problem_id; }) {
          return v.problem_id;
        } else {
          return std::nullopt;
        }
      },
      m.value);
}

}  // namespace

BlockingRun run_call_blocking(const session::CallRun& call, const Core& core) {
  RunResult r = core.run_function(tovelo_common::runtime::Call{call.call_id, call.function, call.problem_id, call.params},
                                  /*record=*/true);
  // undo_id starts empty and is filled only for an Ok outcome; a failed run carries no undo
  // record.
  BlockingRun out{std::move(r.outcome), std::nullopt};
  // The undo record of this very run, not the newest row of the log (another run may have written it).
  if (std::holds_alternative<tovelo_common::runtime::FunctionOutcome::Ok>(out.outcome.value))
    out.undo_id = r.recorded.undo_id;
  return out;
}

// The members are built in the order of their declaration: core_ takes over parts.core first, so
// link_ must read auth() through core_, because parts.core is empty by then.
Client::Client(Parts& parts)
    : core_(std::move(parts.core)),
      sink_(std::move(parts.sink)),
      ids_(std::move(parts.ids)),
      link_(std::move(parts.config), core_->auth(), std::move(parts.executors)),
      cancel_mark_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      state_(parts.can_control) {}

std::shared_ptr<Client> Client::new_(Parts parts) {
  {
    conversations::Conversations store(parts.core->db());
    // A failure here is only logged; old conversations left in the store do not keep the client
    // from starting.
    if (auto r = store.forget_before(wall_ms() - kKeepConversationsMs); !r)
      logger()->warn("could not forget old conversations: {}", r.error().text());
  }
  control::RunnerFactory factory = std::move(parts.runner);
  std::shared_ptr<Client> c(new Client(parts));
  // The runner is made only once a shared_ptr exists, since its callback needs a weak reference to
  // the client. The reference is weak because the client owns the runner: a shared one would form
  // a cycle and neither would ever be freed.
  std::weak_ptr<Client> weak = c;
  std::shared_ptr<Core> core = c->core_;
  if (factory) {
    c->runner_ = factory(
        c->cancel_mark_, [weak](control::Done d) { control_done(weak, std::move(d)); },
        [core]() { return control::private_names(*core); });
  }
  return c;
}

// The lock covers `op` alone. Carrying out an effect can lead back here on the same thread, for
// example when the rescue answers a message, and the mutex is not recursive. The returned action
// matters to the connection loop; the screens' commands drop it.
template <class Op>
LinkAction Client::with_state(Op op) {
  Effects effects;
  {
    std::lock_guard lock(state_mu_);
    effects = op(state_);
  }
  return apply_effects(std::move(effects));
}

void Client::connect() { connection::connect(shared_from_this(), link_); }

// Only raises the switch and returns at once; the connection loop sees the change and closes by
// itself. A later connect() lowers it again.
void Client::disconnect() { link_.stop.set(true); }

void Client::clear_outgoing() { link_.outgoing.clear(); }

session::ConnectionState Client::connection() {
  std::lock_guard lock(state_mu_);
  return state_.connection();
}

void Client::set_connection(session::ConnectionState state) {
  with_state([&](session::ClientState& s) { return s.set_connection(std::move(state)); });
}

LinkAction Client::handle_text(std::string_view text) {
  // Only white space may follow the one message.
  auto decoded = protocol::ServerMessage::deserialize(text);
  if (!decoded) {
    // An unreadable message is dropped and the link stays up, so a message type this app does not
    // know costs no reconnect.
    logger()->warn("ignoring a server message the app does not understand: {}", decoded.error().message());
    return LinkAction::keep;
  }
  return deliver(*decoded);
}

LinkAction Client::deliver(const protocol::ServerMessage& message) {
  return with_state([&](session::ClientState& s) { return s.on_server_message(message, *core_); });
}

protocol::AppMessage Client::hello(const std::string& token, const std::string& device_id) {
  const auto& details = core_->device_details();
  const std::string os = details && details->os_version ? *details->os_version : "unknown";
  const std::string catalog = core_->catalog() ? core_->catalog()->catalog.version : "none";
  const std::string locale(language::current(core_->db()));
  // Device, catalog and language are read before the lock, so the database is not queried for the
  // language while the session is blocked.
  std::lock_guard lock(state_mu_);
  return state_.hello(token, device_id, link_.config.app_version, os, catalog, locale);
}

// The question and the mark share one lock, so the problem cannot end between them. On false the
// link drops the queued start instead of sending it.
bool Client::claim_start(const std::string& problem_id) {
  std::lock_guard lock(state_mu_);
  if (!state_.start_wanted(problem_id)) return false;
  state_.mark_start_sent(problem_id);
  return true;
}

std::expected<std::string, std::string> Client::start_problem(std::string_view text,
                                                              std::vector<protocol::Attachment> attachments,
                                                              std::optional<protocol::StartSource> source) {
  auto device = session::device_summary(*core_, link_.config.app_version);
  auto ids = session::FreshIds::draw(*ids_);
  // Ids are drawn before the session is touched; if that fails, the caller gets the error and the
  // session stays as it was.
  if (!ids) return std::unexpected(ids.error());
  session::Started started;
  {
    std::lock_guard lock(state_mu_);
    // with_state is not used because the new problem's id is needed besides the effects; the order
    // is the same, with the effects applied after the lock is released.
    started = state_.start_problem(*ids, text, std::move(attachments), source.value_or(protocol::StartSource{}),
                                   std::move(device), *core_);
  }
  apply_effects(std::move(started.effects));
  return started.problem_id;
}

std::expected<void, std::string> Client::send_message(std::string_view text,
                                                      std::vector<protocol::Attachment> attachments) {
  auto device = session::device_summary(*core_, link_.config.app_version);
  auto ids = session::FreshIds::draw(*ids_);
  if (!ids) return std::unexpected(ids.error());
  // The choice between continuing and sending is made under the lock, so the problem cannot end in
  // between. An ended problem goes on as a continued conversation with the fresh ids; otherwise
  // the ids stay unused.
  with_state([&](session::ClientState& s) {
    const auto& p = s.problem();
    if (p && p->ended) return s.continue_conversation(*ids, text, std::move(attachments), std::move(device), *core_);
    return s.send_user_message(text, std::move(attachments), *core_);
  });
  return {};
}

std::expected<std::string, std::string> Client::start_rescue() {
  {
    std::lock_guard lock(rescue_mu_);
    // The previous rescue goes first, so nothing sent from here on is answered by it.
    rescue_.reset();
  }
  auto ids = session::FreshIds::draw(*ids_);
  if (!ids) return std::unexpected(ids.error());
  session::Started started;
  {
    std::lock_guard lock(state_mu_);
    started = state_.start_local_problem(*ids, std::string(words::now()[kRescueTitle]));
  }
  apply_effects(std::move(started.effects));
  rescue::Rescue r(started.problem_id);
  auto opening = r.start();
  {
    std::lock_guard lock(rescue_mu_);
    // The rescue must be stored before its opening is delivered. Messages the session sends for
    // this problem are routed by comparing with rescue_, and without it they would be queued for
    // the service.
    rescue_.emplace(std::move(r));
  }
  for (const auto& m : opening) deliver(m);
  return started.problem_id;
}

bool Client::rescue_running() {
  std::lock_guard lock(rescue_mu_);
  return rescue_.has_value();
}

void Client::decide_call(std::string_view call_id, bool approved, bool always_allow) {
  with_state([&](session::ClientState& s) { return s.decide_call(call_id, approved, always_allow, *core_); });
}

void Client::answer_call(std::string_view call_id, const tovelo_common::json::Value& result) {
  with_state([&](session::ClientState& s) { return s.answer_call(call_id, result); });
}

void Client::user_event(protocol::UserEventKind kind, std::optional<std::string> call_id) {
  with_state([&](session::ClientState& s) { return s.user_event(kind, std::move(call_id)); });
}

void Client::stop_turn() {
  with_state([&](session::ClientState& s) { return s.stop_turn(); });
}

void Client::end_problem(protocol::EndReason reason) {
  with_state([&](session::ClientState& s) { return s.end_problem(reason); });
}

void Client::decline_control() {
  with_state([&](session::ClientState& s) { return s.close_control(session::ControlClose::declined); });
}

session::Snapshot Client::snapshot() {
  session::Snapshot snap;
  {
    std::lock_guard lock(state_mu_);
    // The copy is taken under the lock, and the aliases are applied to it afterwards without
    // holding up the session.
    snap = state_.snapshot();
  }
  return session::snapshot_for_screens(snap, core_->aliases());
}

std::expected<std::vector<conversations::ConversationSummary>, std::string> Client::conversations(std::uint32_t limit) {
  auto r = conversations::Conversations(core_->db()).list(limit);
  if (!r) return std::unexpected(r.error().text());
  return std::move(*r);
}

std::expected<void, std::string> Client::open_conversation(std::string_view id) {
  auto loaded = conversations::Conversations(core_->db()).load(id);
  if (!loaded) return std::unexpected(loaded.error().text());
  // A load that succeeds without a record means the conversation is no longer stored, which gets
  // its own text instead of a database error.
  if (!*loaded) return std::unexpected(std::string(words::now()[kNoLongerKept]));
  auto ids = session::FreshIds::draw(*ids_);
  if (!ids) return std::unexpected(ids.error());
  with_state([&](session::ClientState& s) { return s.open_conversation(**loaded, *ids); });
  return {};
}

std::expected<void, std::string> Client::delete_conversation(std::string_view id) {
  auto r = conversations::Conversations(core_->db()).delete_(id);
  if (!r) return std::unexpected(r.error().text());
  return {};
}

void Client::forget_conversation() {
  std::lock_guard lock(state_mu_);
  state_.forget_conversation();
}

LinkAction Client::apply_effects(Effects effects) {
  if (effects.empty()) return LinkAction::keep;
  // Asked before the loop because the loop moves the contents out of the effects.
  const bool save = session::needs_save(effects);
  LinkAction action = LinkAction::keep;
  for (auto& effect : effects) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, Effect::Screen>) {
            if (sink_) sink_->emit(session::for_screens(e.event, core_->aliases()));
          } else if constexpr (std::is_same_v<E, Effect::Send>) {
            std::vector<protocol::ServerMessage> answers;
            bool to_rescue = false;
            {
              // The lock spans the match, the answer and the removal of a finished rescue. The
              // answers are delivered after it is released, since they can produce messages that
              // come back to this branch. Effects from those answers are carried out before the
              // rest of this list.
              std::lock_guard lock(rescue_mu_);
              const auto problem = problem_of(e.message);
              if (rescue_ && problem && *problem == rescue_->problem_id()) {
                to_rescue = true;
                answers = rescue_->on_app_message(e.message);
                if (rescue_->over()) rescue_.reset();
              }
            }
            if (to_rescue) {
              for (const auto& m : answers) deliver(m);
            } else {
              link_.outgoing.push(std::move(e.message));
            }
          } else if constexpr (std::is_same_v<E, Effect::RunCall>) {
            auto self = shared_from_this();
            asio::post(link_.executors.tasks, [self, run = std::move(e.run)]() mutable { self->run_call(std::move(run)); });
          } else if constexpr (std::is_same_v<E, Effect::Control>) {
            if (auto* begin = std::get_if<control::Begin>(&e.step.op))
              begin->text = session::restore_aliases(core_->aliases(), begin->text, true);
            if (runner_) runner_->submit(std::move(e.step));
          } else if constexpr (std::is_same_v<E, Effect::StopControl>) {
            // Raises the mark to e.run but never lowers it: at 3 with run 5 it becomes 5, at 5
            // with run 3 it stays. A failed exchange reloads `seen`, so the comparison is made
            // again with the current value. The mark is raised before the runner is told to stop.
            std::uint64_t seen = cancel_mark_->load();
            while (seen < e.run && !cancel_mark_->compare_exchange_weak(seen, e.run)) {
            }
            if (runner_) runner_->stop(e.run);
          } else if constexpr (std::is_same_v<E, Effect::CheckCatalog>) {
            // At most one check per announced version and process (the task itself keeps count).
            if (link_.config.data_dir) {
              // The task holds copies of what it needs and no reference to the client, so it may
              // outlive it.
              asio::post(link_.executors.tasks, [data = *link_.config.data_dir, version = e.version, c = core_] {
                catalog_updates::check_task(data, version, c);
              });
            }
          } else if constexpr (std::is_same_v<E, Effect::RefreshToken>) {
            // If one list asks for both a token refresh and a stop, the later effect decides the
            // action.
            action = LinkAction::refresh_token;
          } else if constexpr (std::is_same_v<E, Effect::StopConnecting>) {
            action = LinkAction::close;
          }
        },
        effect.value);
  }
  // One save follows the whole list. The record is read anew from the state, so it includes
  // changes made by rescue answers during the loop, and the database write happens outside the
  // lock.
  if (save) {
    std::optional<conversations::ConversationRecord> record;
    {
      std::lock_guard lock(state_mu_);
      record = state_.conversation_record(wall_ms());
    }
    if (record) {
      if (auto r = conversations::Conversations(core_->db()).save(*record); !r)
        logger()->warn("could not keep the conversation on the device: {}", r.error().text());
    }
  }
  return action;
}

void Client::run_call(session::CallRun call) {
  // The run goes to the blocking pool; its outcome comes back on that pool's thread.
  auto self = shared_from_this();
  asio::post(link_.executors.blocking, [self, call = std::move(call)] {
    // A built-in that throws is answered as a run that could not be made.
    BlockingRun run{tovelo_common::runtime::FunctionOutcome::error("run_failed", "The function could not be run."),
                    std::nullopt};
    // If the run throws, the prepared error stays in `run`. Either way on_outcome is called below,
    // so the session is not left waiting for this call.
    try {
      run = run_call_blocking(call, *self->core_);
    } catch (...) {
    }
    self->with_state([&](session::ClientState& s) { return s.on_outcome(call.call_id, run.outcome, run.undo_id); });
  });
}

void Client::control_done(const std::weak_ptr<Client>& weak, control::Done done) {
  // A control step may finish after the client is gone; its result is then dropped.
  auto self = weak.lock();
  if (!self) return;
  self->with_state([&](session::ClientState& s) { return s.on_control_done(done); });
}

}  // namespace core::connection
