/*
 * Holds the app's side of a conversation as a state machine. User actions, service messages and
 * the results of calls and control steps go in; the problem's entries change, and a list of
 * effects comes back for the caller to carry out in order. Most service messages first pass a
 * sequence gate that drops repeats. Until the service answers a new problem's start, user
 * messages, events and stops are held behind it. An unconfirmed stop and an open control session
 * have their own pending records, which ending the problem closes. Finished problems are settled
 * into the conversation's earlier entries.
 */
#include "app/core/session/state.hpp"

#include <algorithm>

#include "app/core/app_core/core.hpp"
#include "app/core/session/outgoing.hpp"
#include "app/core/settings/settings.hpp"
#include "app/core/words/words.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::session {

namespace json = tovelo_common::json;
using tovelo_common::catalog::FunctionKind;
using tovelo_common::catalog::Risk;
using protocol::cut_chars;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get(log_target);
  return l;
}

std::string trimmed(std::string_view text) { return std::string(tovelo_common::text::trim_white_space(text)); }

// These are the states that end a problem: on_problem_update sets ended for them, and they get
// through even while a stop is unconfirmed.
bool is_final(ProblemState s) {
  return s == ProblemState::fixed || s == ProblemState::not_fixed || s == ProblemState::refused ||
         s == ProblemState::ended;
}

// An approved call still counts as waiting because it runs only after CallProceed. A running call
// does not, so close_unanswered leaves it alone.
bool is_waiting(CallPhase p) {
  return p == CallPhase::awaiting_approval || p == CallPhase::awaiting_answer || p == CallPhase::approved;
}

// stop_change pairs these two functions: a later disk_verify can show that a disk_repair which
// outlived its own call has ended.
constexpr std::string_view disk_repair = "system.disk_repair";
constexpr std::string_view disk_verify = "system.disk_verify";
constexpr std::string_view keep_plugged = "Keep the drive plugged in";
constexpr std::string_view session_ended_text = "The session ended in the app.";
constexpr std::string_view declined_entry_text = "Tovelo won't use the mouse this time.";

// The word-table entry of each control state, in declaration order.
constexpr std::array<std::size_t, 8> control_words{62, 61, 63, 64, 65, 66, 67, 68};

std::string control_text(ControlState state) { return std::string(words::now()[control_words[state.value]]); }

// The entry a closing reason leaves, and the reply that later steps of the session get.
struct CloseMeaning {
  ControlState state;
  std::string entry_text;
  protocol::ControlReplyKind kind;
  // This must point at a constant text, because a CloseMeaning owns no storage for it and is
  // returned by value.
  std::string_view reply_text;
};

CloseMeaning meaning_of(ControlClose reason) {
  switch (reason) {
    case ControlClose::stop_pressed:
      return {ControlState::stopped, control_text(ControlState::stopped), protocol::ControlReplyKind::took_over,
              "The user pressed Stop."};
    case ControlClose::declined:
      return {ControlState::stopped, std::string(declined_entry_text), protocol::ControlReplyKind::unavailable,
              "The user chose not to turn on Screen Recording and Accessibility for Tovelo."};
    case ControlClose::took_over:
      return {ControlState::took_over, control_text(ControlState::took_over), protocol::ControlReplyKind::took_over,
              "The user clicked or pressed a key, so Tovelo stopped."};
    case ControlClose::session_ended:
    // open shares the answer of session_ended: on_control_done asks with open when a step was
    // cancelled although nothing had closed the session.
    case ControlClose::open:
      break;
  }
  return {ControlState::stopped, control_text(ControlState::stopped), protocol::ControlReplyKind::unavailable,
          session_ended_text};
}

control::Failure failure(protocol::ControlReplyKind kind, std::string_view text) {
  return control::Failure{kind, std::string(text)};
}

// The pointer leads into the given object, so it holds only while that object lives unchanged. No
// object, a value of another type and a missing key all give null.
const json::Value* member(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  auto i = object->find(key);
  return i == object->end() ? nullptr : &*i;
}

// A call can finish ok while the work it began goes on, which its result tells as
// {"result":"still_running"}.
bool reports_still_running(const std::optional<json::Value>& result) {
  const json::Value* r = member(result, "result");
  return r && r->is_string() && r->get_ref<const std::string&>() == "still_running";
}

}  // namespace

// ---- free helpers ----

bool needs_save(const Effects& effects) {
  // Only problem, conversation and entry events can change what conversation_record stores;
  // connection, session and error events do not ask for a save.
  for (const auto& e : effects) {
    const auto* screen = std::get_if<Effect::Screen>(&e.value);
    if (!screen) continue;
    const auto& ev = screen->event.value;
    if (std::holds_alternative<ScreenEvent::Problem>(ev) || std::holds_alternative<ScreenEvent::Conversation>(ev))
      return true;
    if (const auto* entry = std::get_if<ScreenEvent::Entry>(&ev)) {
      const auto* a = std::get_if<Entry::Assistant>(&entry->entry.value);
      // An assistant text that is still arriving does not count, so a reply streamed in fifty
      // deltas asks for a save when done is set and not fifty times.
      if (!a || a->done) return true;
    }
  }
  return false;
}

Entry::Stop stop_entry(std::string id, StopState state, std::vector<StopChange> changes,
                       const std::optional<std::string>& running_function) {
  std::string text;
  if (state == StopState::stopping) {
    text = "Stopping after this step\u2026";
    // An empty running_function compares unequal to the name, so the warning about the drive
    // appears just when a disk_repair is the call being waited for.
    if (running_function == disk_repair) text += " " + std::string(keep_plugged) + ".";
  } else if (state == StopState::stopped) {
    text = "Stopped. Type below to carry on, or start a new problem.";
    // Each change adds one line below the first, in the order the calls were made. The superseded
    // state reaches neither branch and leaves the text empty.
    for (const auto& c : changes) text += "\n" + c.text;
  }
  return Entry::Stop{std::move(id), state, std::move(text), true, std::move(changes)};
}

// Answers a request without handing a step to the control runner, so there is no duration to
// report.
Effect control_reply_now(const ServerMessage::ControlRequest& request, const control::ReplyResult& result) {
  return Effect::Send{control::reply(request.problem_id, request.request_id, result, std::nullopt)};
}

std::vector<Entry> closing_entries(const ProblemView& problem) {
  // Works on a copy: the problem keeps its own entries, and the summary is added as a last
  // assistant entry just for the stored or continued conversation.
  std::vector<Entry> out = problem.entries;
  if (!problem.ended || !problem.summary || out.empty()) return out;
  const std::string summary = trimmed(*problem.summary);
  if (summary.empty()) return out;
  const Entry& last = out.back();
  if (const auto* a = std::get_if<Entry::Assistant>(&last.value)) {
    // The service may have said its summary as the last text already; adding it again would show
    // the same words twice.
    if (trimmed(a->text) == summary) return out;
  } else if (const auto* c = std::get_if<Entry::Call>(&last.value)) {
    // A stopped action as the last entry already tells the user about the stop, so a summary such
    // as "Stopped by you." adds nothing. A fixed problem keeps its summary.
    if (c->function_kind == FunctionKind::Action && c->phase == CallPhase::stopped &&
        problem.status != ProblemState::fixed) {
      std::string lower = summary;
      // The unsigned char matters: tolower has undefined behaviour for a negative char, which the
      // bytes of non-ASCII letters can be.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (lower.starts_with("stopped")) return out;
    }
  }
  // The id "end" becomes unique in settle_entry, for example "2/end" for the second problem.
  out.push_back(Entry::Assistant{"end", summary, true});
  return out;
}

Entry settle_entry(Entry entry, std::uint32_t n) {
  std::visit(
      [n](auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The counters restart with each problem, so "u_1" occurs in several of them. The
        // problem's number in front keeps the ids apart: the second problem's first message
        // becomes "2/u_1".
        e.id = std::to_string(n) + "/" + e.id;
        if constexpr (std::is_same_v<T, Entry::Assistant>) {
          e.done = true;
        } else if constexpr (std::is_same_v<T, Entry::Call>) {
          // A settled problem gets no more answers, so a call that was waiting or running would
          // look busy forever; it becomes a timeout. An error it already carries is kept.
          if (is_waiting(e.phase) || e.phase == CallPhase::running) {
            e.phase = CallPhase::timeout;
            if (!e.error) e.error = protocol::ErrorInfo{"no_answer", "No answer in time."};
          }
        } else if constexpr (std::is_same_v<T, Entry::Stop>) {
          if (e.state == StopState::stopping) e.state = StopState::stopped;
        } else if constexpr (std::is_same_v<T, Entry::Control>) {
          if (e.state == ControlState::permissions || e.state == ControlState::working) e.state = ControlState::stopped;
          // The permission report is dropped whatever the state was, since a stored entry can no
          // longer act on it.
          e.permissions.reset();
        }
      },
      entry.value);
  return entry;
}

// ---- the state machine ----

ClientState::ClientState(bool can_control, std::shared_ptr<const tovelo_common::clock::Clock> clock)
    : clock_(std::move(clock)), can_control_(can_control) {}

// The hints are positions in the old problem's entries, so they must be reset with every
// replacement. Left in place, close_unanswered would skip waiting calls of the new problem.
void ClientState::replace_problem(std::optional<ProblemView> problem) {
  problem_ = std::move(problem);
  hints_ = Hints{};
}

bool ClientState::is_local_problem(std::string_view problem_id) const {
  return problem_ && problem_->local && problem_->id == problem_id;
}

AppMessage ClientState::hello(std::string token, std::string device_id, std::string_view app_version,
                              std::string_view os_version, std::string_view catalog_version,
                              std::string_view locale) const {
  AppMessage::Hello h;
  h.protocol = 1;
  h.token = std::move(token);
  h.device_id = std::move(device_id);
  h.app_version = cut_chars(app_version, 32);
  h.platform = protocol::DevicePlatform::macos;
  h.os_version = cut_chars(os_version, 32);
  h.catalog_version = cut_chars(catalog_version, 32);
  h.locale = cut_chars(locale, 16);
  // The service is asked to resume only a problem it can know: open, not local, and with its start
  // either confirmed or at least sent. If the start is still unsent, the id would mean nothing to
  // the service. last_seq tells it how far the app has read.
  if (problem_ && !problem_->ended && !problem_->local &&
      (!pending_start_ || pending_start_->problem_id != problem_->id || pending_start_->sent)) {
    h.resume = protocol::AppMessageHelloResume{problem_->id, problem_->last_seq};
  }
  return h;
}

void ClientState::push_problem(Effects& out) const {
  if (problem_) out.push_back(Effect::Screen{ScreenEvent::Problem{problem_->summary_view()}});
}

// The event carries the whole entry under the problem's id, not just the change; without a problem
// the id is empty.
void ClientState::push_entry(const Entry& entry, Effects& out) const {
  out.push_back(Effect::Screen{ScreenEvent::Entry{problem_ ? problem_->id : std::string(), entry}});
}

void ClientState::send_or_hold(AppMessage message, Effects& out) {
  // Until the service answers the start, a message about the problem could reach it before it
  // knows the id. Such messages wait here in order, and release_held sends them.
  if (pending_start_) {
    pending_start_->held.push_back(std::move(message));
  } else {
    out.push_back(Effect::Send{std::move(message)});
  }
}

bool ClientState::gate(std::string_view problem_id, std::int64_t seq) {
  // Refuses messages for another or an ended problem and those already seen. With last_seq at 7, a
  // repeated 6 or 7 is dropped, while 8 or even 10 passes and becomes the new last_seq. Because
  // passing records the number, it must be asked once per message.
  if (!problem_ || problem_->id != problem_id || problem_->ended || seq <= problem_->last_seq) return false;
  problem_->last_seq = seq;
  return true;
}

void ClientState::release_held(Effects& out) {
  // Sequence numbers start at 1 here: a last_seq of at least 1 means a message about this problem
  // got through the gate, which proves the service knows it.
  if (!pending_start_ || !problem_ || pending_start_->problem_id != problem_->id || problem_->last_seq < 1) return;
  // The list is moved out first, because the reset destroys the record that holds it.
  auto held = std::move(pending_start_->held);
  pending_start_.reset();
  for (auto& m : held) out.push_back(Effect::Send{std::move(m)});
}

// To be called once the start has really gone out. hello and on_hello_ok read this mark to decide
// whether to resume the problem or send its start again.
void ClientState::mark_start_sent(std::string_view problem_id) {
  if (pending_start_ && pending_start_->problem_id == problem_id) pending_start_->sent = true;
}

// Turns false when the service's first message releases the start, and also when the problem is
// ended, abandoned or replaced by another.
bool ClientState::start_wanted(std::string_view problem_id) const {
  return pending_start_ && pending_start_->problem_id == problem_id;
}

Effects ClientState::set_connection(ConnectionState state) {
  Effects out;
  // Reporting the same state twice gives no events and does not touch a control session.
  if (state == connection_) return out;
  connection_ = std::move(state);
  out.push_back(Effect::Screen{ScreenEvent::Connection{connection_}});
  // Control steps come from the service over this connection, so any state but Online closes the
  // session as ended.
  if (!std::holds_alternative<ConnectionState::Online>(connection_.value)) {
    auto more = close_control(ControlClose::session_ended);
    std::move(more.begin(), more.end(), std::back_inserter(out));
  }
  return out;
}

// ---- starting and typing ----

Entry::User ClientState::user_entry(std::string_view trimmed_text, const std::vector<protocol::Attachment>& cleaned) {
  // The entry keeps the words as typed, cut but not filtered, because it is for the user's own
  // screen. Attachments are reduced to notes.
  ++user_count_;
  Entry::User u{"u_" + std::to_string(user_count_), cut_chars(trimmed_text, message_limit), {}};
  for (const auto& a : cleaned) u.attachments.push_back(AttachmentNote::of(a));
  return u;
}

void ClientState::new_conversation(const FreshIds& ids, Effects& out) {
  // A clock set before 1970 would give a negative time, so the start is held at 0 or later. The
  // last 0 is the number of problems settled so far.
  conversation_ = ConversationView{ids.conversation, {}, std::nullopt, std::max<std::int64_t>(0, clock_->wall_ms()), 0};
  out.push_back(Effect::Screen{ScreenEvent::Conversation{*conversation_}});
}

void ClientState::begin_problem(const FreshIds& ids, std::string_view text,
                                std::vector<protocol::Attachment> attachments, protocol::StartSource source,
                                protocol::AppMessageStartProblemDevice device,
                                std::optional<std::vector<protocol::AppMessageStartProblemEarlier>> earlier,
                                const Core& core, Effects& out) {
  // Entry ids count from 1 within each problem, so the counters must restart before user_entry
  // makes "u_1".
  user_count_ = stop_count_ = control_count_ = 0;
  const std::string t = trimmed(text);
  // Cleaning comes before the entry is made, so the notes on screen and the attachments sent
  // describe the same set.
  auto cleaned = clean_attachments(std::move(attachments));
  Entry::User first = user_entry(t, cleaned);
  ProblemView p;
  p.id = ids.problem;
  p.entries.push_back(first);
  replace_problem(std::move(p));
  push_problem(out);
  push_entry(problem_->entries.back(), out);

  AppMessage::StartProblem m;
  m.problem_id = ids.problem;
  // The filter is applied to the outgoing copy; the entry above still shows what the user typed.
  m.text = redact_outgoing(core, t, message_limit);
  m.source = source;
  m.attachments = redact_attachment_texts(core, std::move(cleaned));
  m.device = std::move(device);
  m.earlier = std::move(earlier);
  // A copy of the message stays behind so that on_hello_ok can send it again if the connection
  // drops before the service gets it. sent stays false until mark_start_sent.
  pending_start_ = PendingStart{AppMessage(m), ids.problem, {}, false};
  out.push_back(Effect::Send{AppMessage(std::move(m))});
}

Started ClientState::start_problem(const FreshIds& ids, std::string_view text,
                                   std::vector<protocol::Attachment> attachments, protocol::StartSource source,
                                   protocol::AppMessageStartProblemDevice device, const Core& core) {
  // The old problem is closed first, so its EndProblem stands before the new StartProblem in the
  // effects.
  Effects out = end_problem(protocol::EndReason::new_problem);
  new_conversation(ids, out);
  begin_problem(ids, text, std::move(attachments), source, std::move(device), std::nullopt, core, out);
  return Started{ids.problem, std::move(out)};
}

Effects ClientState::send_user_message(std::string_view text, std::vector<protocol::Attachment> attachments,
                                       const Core& core) {
  Effects out;
  const std::string t = trimmed(text);
  auto cleaned = clean_attachments(std::move(attachments));
  Entry::User entry = user_entry(t, cleaned);
  if (!problem_ || problem_->ended || problem_->local) return out;
  // turn_start marks where the new turn begins, and stop_turn lists just the changes from there
  // on. A message typed while the service is still working belongs to the running turn, so the
  // mark then stays.
  if (problem_->status == ProblemState::waiting_for_user) problem_->turn_start = problem_->entries.size();
  problem_->entries.push_back(std::move(entry));
  push_entry(problem_->entries.back(), out);
  // An unconfirmed stop is repeated in front of the new message, with the sequence number it was
  // pressed at, so the service meets the stop before the words that follow it.
  if (stop_unconfirmed()) {
    AppMessage stop = AppMessage::StopTurn{problem_->id, pending_stop_->seen_seq};
    // The stop takes the same way as the message below: held behind an unanswered start, otherwise
    // sent at once. That keeps the two in order.
    if (pending_start_) {
      pending_start_->held.push_back(std::move(stop));
    } else {
      out.push_back(Effect::Send{std::move(stop)});
    }
  }
  AppMessage::UserMessage m;
  m.problem_id = problem_->id;
  m.text = redact_outgoing(core, t, message_limit);
  m.attachments = redact_attachment_texts(core, std::move(cleaned));
  send_or_hold(std::move(m), out);
  return out;
}

// ---- service messages ----

Effects ClientState::on_server_message(const ServerMessage& message, const Core& core) {
  Effects out;
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        // Hello, error and control messages bypass the gate; the kinds handled in the last branch
        // carry a seq and must pass it.
        if constexpr (std::is_same_v<T, ServerMessage::HelloOk>) {
          out = on_hello_ok(m, core);
        } else if constexpr (std::is_same_v<T, ServerMessage::Error>) {
          out = on_error(m);
        } else if constexpr (std::is_same_v<T, ServerMessage::ControlRequest>) {
          on_control_request(m, out);
        } else {
          if (!gate(m.problem_id, m.seq)) return;
          if constexpr (std::is_same_v<T, ServerMessage::ProblemStarted>) {
            push_problem(out);
          } else if constexpr (std::is_same_v<T, ServerMessage::AssistantText>) {
            // Texts and calls that arrive while a stop is unconfirmed belong to the turn being
            // stopped and are dropped, although the gate has already counted their seq.
            if (!stop_unconfirmed()) on_assistant_text(m, out);
          } else if constexpr (std::is_same_v<T, ServerMessage::FunctionCall>) {
            if (!stop_unconfirmed()) on_function_call(m, core, out);
          } else if constexpr (std::is_same_v<T, ServerMessage::CallProceed>) {
            if (!stop_unconfirmed()) on_call_proceed(m, out);
          } else if constexpr (std::is_same_v<T, ServerMessage::CallBlocked>) {
            if (!stop_unconfirmed()) on_call_blocked(m, out);
          } else if constexpr (std::is_same_v<T, ServerMessage::ProblemUpdate>) {
            // A final status gets through during an unconfirmed stop, because dropping it would
            // leave an ended problem open in the app.
            if (!stop_unconfirmed() || is_final(m.status)) on_problem_update(m, out);
          } else if constexpr (std::is_same_v<T, ServerMessage::TurnStopped>) {
            on_turn_stopped(m, out);
          }
        }
      },
      message.value);
  // Runs after the message was handled, so the first message that passes the gate also lets the
  // held ones out, behind its own effects.
  release_held(out);
  return out;
}

Effects ClientState::on_hello_ok(const ServerMessage::HelloOk& m, const Core& core) {
  Effects out;
  auto has = [&m](std::string_view f) {
    return m.features && std::find(m.features->begin(), m.features->end(), f) != m.features->end();
  };
  conversation_feature_ = has("conversation");
  const bool can_stop = has("stop_turn");
  session_ = SessionView{m.user.email, m.server_version, can_stop};
  // This assigns out instead of adding to it, so it has to stay ahead of the other effects.
  out = set_connection(ConnectionState::Online{});
  out.push_back(Effect::Screen{ScreenEvent::Session{*session_}});
  if (m.catalog_version) {
    // With no catalog loaded the comparison is made with "none", so a version named by the service
    // leads to a check.
    const std::string_view loaded = core.catalog() ? std::string_view(core.catalog()->catalog.version) : "none";
    if (*m.catalog_version != loaded) out.push_back(Effect::CheckCatalog{*m.catalog_version});
  }
  // The start was sent, yet the service does not resume that problem, so it did not arrive and
  // goes out again. sent turns false until the new copy is reported as sent.
  if (pending_start_ && pending_start_->sent &&
      (!m.resumed_problem_id || *m.resumed_problem_id != pending_start_->problem_id)) {
    logger()->info("the server never got the problem's start; sending it again");
    pending_start_->sent = false;
    out.push_back(Effect::Send{pending_start_->message});
  }
  if (stop_unconfirmed() && problem_) {
    // The connection may have dropped before the stop arrived, so it is repeated once the service
    // has resumed this very problem.
    if (can_stop && m.resumed_problem_id == problem_->id) {
      AppMessage stop = AppMessage::StopTurn{problem_->id, pending_stop_->seen_seq};
      // The same stop may already wait behind an unanswered start; comparing whole messages keeps
      // it from being held twice.
      const bool already =
          pending_start_ && std::find(pending_start_->held.begin(), pending_start_->held.end(), stop) !=
                                pending_start_->held.end();
      if (!already) send_or_hold(std::move(stop), out);
    } else if (!can_stop) {
      logger()->warn("the server does not take Stop any more; the stop is given up");
      // Without the feature no TurnStopped would come, and the problem would stay in its stopping
      // state. give_up_stop does not report the problem itself, hence the push after it.
      give_up_stop(out);
      push_problem(out);
    }
  }
  return out;
}

Effects ClientState::on_error(const ServerMessage::Error& m) {
  Effects out;
  // True while the service has not yet answered the start of the very problem the error names.
  const bool starting = m.problem_id && pending_start_ && pending_start_->problem_id == *m.problem_id;
  // A resume can overtake the start. The error then says nothing about a lost problem, so it is
  // neither shown nor acted on.
  if (m.code == protocol::ErrorCode::problem_not_found && starting) {
    logger()->info("the server does not know the problem yet; its start is on its way");
    return out;
  }
  out.push_back(Effect::Screen{ScreenEvent::Error{std::string(m.code.word()), m.message, m.problem_id, m.fatal}});
  const std::string lost(words::now()[60]);
  switch (m.code) {
    case protocol::ErrorCode::unauthorized:
      if (m.fatal) out.push_back(Effect::RefreshToken{});
      break;
    case protocol::ErrorCode::bad_message:
      // A refused start leaves nothing to carry on with, so the problem is given up. Once the
      // service has answered the start, a bad message leaves the problem open.
      if (starting) abandon_problem(*m.problem_id, lost, out);
      break;
    case protocol::ErrorCode::unsupported_protocol:
    case protocol::ErrorCode::app_too_old: {
      // The change goes through set_connection, so being blocked also closes an open control
      // session.
      auto more = set_connection(ConnectionState::Blocked{std::string(m.code.word()), m.message});
      std::move(more.begin(), more.end(), std::back_inserter(out));
      out.push_back(Effect::StopConnecting{});
      break;
    }
    case protocol::ErrorCode::problem_not_found:
      if (m.problem_id) abandon_problem(*m.problem_id, lost, out);
      break;
    case protocol::ErrorCode::rate_limited:
    case protocol::ErrorCode::server_error:
      break;
  }
  return out;
}

void ClientState::abandon_problem(std::string_view problem_id, std::string text, Effects& out) {
  // Unlike end_problem, this sends no EndProblem, because the service has refused or does not know
  // the problem. Messages held behind its start are dropped with it.
  if (!problem_ || problem_->id != problem_id || problem_->ended) return;
  problem_->ended = true;
  problem_->status = ProblemState::ended;
  problem_->summary = std::move(text);
  pending_start_.reset();
  give_up_stop(out);
  auto more = close_control(ControlClose::session_ended);
  std::move(more.begin(), more.end(), std::back_inserter(out));
  // Comes last so that the screen gets the ended state after the stop and control entries have
  // been settled.
  push_problem(out);
}

void ClientState::on_assistant_text(const ServerMessage::AssistantText& m, Effects& out) {
  // New text means the service has moved on, so calls that still wait for the user can no longer
  // be answered.
  close_unanswered(out);
  auto& entries = problem_->entries;
  // The entry a delta changed last is the first with its id: ids before it never change.
  Entry::Assistant* target = nullptr;
  // A reply arrives in many deltas, and the remembered position spares a search for each. It is
  // checked against size and id, so an outdated hint just leads to the search below.
  if (hints_.assistant < entries.size()) {
    auto* a = std::get_if<Entry::Assistant>(&entries[hints_.assistant].value);
    if (a && a->id == m.message_id) target = a;
  }
  if (!target) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id() == m.message_id; });
    if (it != entries.end()) {
      // An entry of another kind can carry the same id; target then stays null and the text
      // becomes an entry of its own.
      target = std::get_if<Entry::Assistant>(&it->value);
      if (target) hints_.assistant = static_cast<std::size_t>(it - entries.begin());
    }
  }
  if (target) {
    target->text += m.delta;
    target->done = m.done;
    // The screen gets the full text so far, not the delta: "Open" followed by "ing" is shown as
    // "Opening".
    push_entry(Entry(*target), out);
    return;
  }
  entries.push_back(Entry::Assistant{m.message_id, m.delta, m.done});
  // A new entry is the first with its id only when no earlier entry has it.
  if (std::none_of(entries.begin(), entries.end() - 1, [&](const Entry& e) { return e.id() == m.message_id; }))
    hints_.assistant = entries.size() - 1;
  push_entry(entries.back(), out);
}

void ClientState::on_problem_update(const ServerMessage::ProblemUpdate& m, Effects& out) {
  close_unanswered(out);
  problem_->status = m.status;
  // A missing title or summary leaves the earlier one in place.
  if (m.title) problem_->title = m.title;
  if (m.summary) problem_->summary = m.summary;
  if (is_final(m.status)) {
    // From here on the gate refuses further messages for this problem, so a waiting stop could not
    // be confirmed any more and is given up below.
    problem_->ended = true;
    give_up_stop(out);
  }
  push_problem(out);
}

// ---- function calls ----

void ClientState::close_unanswered(Effects& out) {
  if (!problem_) return;
  auto& entries = problem_->entries;
  // The scan starts behind what the last call covered. With waiting_from at 3 and five entries it
  // looks at 3 and 4, then the mark moves to 5.
  for (std::size_t i = hints_.waiting_from; i < entries.size(); ++i) {
    auto* c = std::get_if<Entry::Call>(&entries[i].value);
    // Running calls are passed over, because their outcome is still to come through on_outcome.
    if (!c || !is_waiting(c->phase)) continue;
    c->phase = CallPhase::timeout;
    c->error = protocol::ErrorInfo{"no_answer", "No answer in time."};
    push_entry(entries[i], out);
  }
  // Calls only start waiting when they are appended, so nothing before here waits any more.
  hints_.waiting_from = entries.size();
}

// The pointer leads into the entries, so it must not be used after an entry has been appended.
CallEntry* ClientState::find_call(std::string_view call_id) {
  if (!problem_) return nullptr;
  for (auto& e : problem_->entries) {
    if (auto* c = std::get_if<Entry::Call>(&e.value); c && c->id == call_id) return c;
  }
  return nullptr;
}

void ClientState::on_function_call(const ServerMessage::FunctionCall& m, const Core& core, Effects& out) {
  close_unanswered(out);
  // Without a catalog fn stays null, so such a call is answered like one to a function the catalog
  // does not have.
  const auto* fn = core.catalog() ? core.catalog()->catalog.function(m.function) : nullptr;
  CallEntry call;
  call.id = m.call_id;
  call.function = m.function;
  call.params = m.params;
  call.why = m.why;
  auto append = [&](CallEntry c) {
    problem_->entries.push_back(std::move(c));
    push_entry(problem_->entries.back(), out);
  };
  if (!fn) {
    call.title = m.function;
    call.phase = CallPhase::error;
    call.error = protocol::ErrorInfo{"unknown_function", "This version of the app does not know that function."};
    append(std::move(call));
    // The service gets the error at once instead of waiting for a result that cannot come.
    out.push_back(Effect::Send{AppMessage(AppMessage::FunctionResult::of_error(
        problem_->id, m.call_id, "unknown_function", "This version of the app does not know that function."))});
    return;
  }
  // These facts are copied into the entry, and later steps such as stop_turn read the kind from
  // there and not from the catalog.
  call.title = fn->title;
  call.summary = fn->summary;
  call.function_kind = fn->kind;
  call.risk = fn->risk;
  call.needs_admin = fn->needs_admin;
  call.permission_group = fn->permission_group;
  call.undo = fn->undo;

  // Ask stays in force when the function has no permission group, the group's name is not
  // recognised or nothing is stored for it.
  settings::PermissionMode mode = settings::PermissionMode::Ask;
  if (fn->permission_group) {
    if (auto group = settings::PermissionGroup::parse(*fn->permission_group)) {
      if (auto stored = settings::Settings(core.db()).permission(*group)) mode = *stored;
    }
  }
  // One Stop anywhere in this problem is enough to suspend automatic approval for the calls that
  // follow, until a new problem begins.
  const bool after_stop = std::any_of(problem_->entries.begin(), problem_->entries.end(),
                                      [](const Entry& e) { return std::holds_alternative<Entry::Stop>(e.value); });
  auto run = [&] {
    out.push_back(Effect::RunCall{CallRun{problem_->id, m.call_id, m.function, m.params}});
  };
  // Checks skip approval and run at once, without waiting for CallProceed.
  if (fn->kind == FunctionKind::Check) {
    call.phase = CallPhase::running;
    append(std::move(call));
    run();
  } else if (fn->kind == FunctionKind::Ui) {
    // Nothing runs for these: answer_call supplies the result.
    call.phase = CallPhase::awaiting_answer;
    append(std::move(call));
  } else if (mode == settings::PermissionMode::Auto && after_stop) {
    call.phase = CallPhase::awaiting_approval;
    append(std::move(call));
  } else if (mode == settings::PermissionMode::Never) {
    // This stands ahead of the risk test, so a setting of Never refuses a high-risk call without
    // asking the user.
    call.phase = CallPhase::denied;
    call.error = protocol::ErrorInfo{"not_allowed_by_user", "Your settings don't allow this kind of change."};
    append(std::move(call));
    out.push_back(Effect::Send{AppMessage(AppMessage::FunctionResult::of_error(
        problem_->id, m.call_id, "not_allowed_by_user", "The user's settings do not allow this kind of change."))});
  } else if (fn->risk == Risk::High || mode == settings::PermissionMode::Ask) {
    call.phase = CallPhase::awaiting_approval;
    append(std::move(call));
  } else {
    // What is left is a change of lower risk that the settings allow. It is approved without
    // asking, but it still does not run until on_call_proceed.
    call.phase = CallPhase::approved;
    append(std::move(call));
    out.push_back(Effect::Send{AppMessage::CallApproved{problem_->id, m.call_id, true, std::nullopt}});
  }
}

void ClientState::on_call_proceed(const ServerMessage::CallProceed& m, Effects& out) {
  CallEntry* c = find_call(m.call_id);
  // Only an approved call may start. A repeated CallProceed finds it running and a late one finds
  // it timed out or stopped, so an action is not run twice.
  if (!c || c->phase != CallPhase::approved) return;
  c->phase = CallPhase::running;
  push_entry(Entry(*c), out);
  out.push_back(Effect::RunCall{CallRun{problem_->id, c->id, c->function, c->params}});
}

void ClientState::on_call_blocked(const ServerMessage::CallBlocked& m, Effects& out) {
  CallEntry* c = find_call(m.call_id);
  if (!c) return;
  c->phase = CallPhase::blocked;
  // The entry shows the service's reason. No result is sent, since the refusal came from the
  // service itself.
  c->blocked_reason = std::string(m.reason.word());
  push_entry(Entry(*c), out);
}

Effects ClientState::decide_call(std::string_view call_id, bool approved, bool always_allow, const Core& core) {
  Effects out;
  CallEntry* c = find_call(call_id);
  // A second click, or a click after the call timed out, finds another phase and changes nothing.
  if (!c || c->phase != CallPhase::awaiting_approval) return out;
  if (approved) {
    c->phase = CallPhase::approved;
    // Always allow is stored for the function's whole permission group, so it also covers other
    // functions in it. If saving fails, this approval still stands.
    if (always_allow && core.catalog()) {
      const auto* fn = core.catalog()->catalog.function(c->function);
      if (fn && fn->permission_group) {
        if (auto group = settings::PermissionGroup::parse(*fn->permission_group)) {
          auto saved = settings::Settings(core.db()).set_permission(*group, settings::PermissionMode::Auto);
          if (!saved) logger()->warn("could not save Always allow: {}", saved.error().text());
        }
      }
    }
    push_entry(Entry(*c), out);
    // false tells the service that the user approved this call; on_function_call sends true for an
    // approval that came from the settings.
    out.push_back(Effect::Send{AppMessage::CallApproved{problem_->id, c->id, false, always_allow}});
  } else {
    c->phase = CallPhase::denied;
    c->error = protocol::ErrorInfo{"declined", "You chose not to do this."};
    push_entry(Entry(*c), out);
    out.push_back(Effect::Send{AppMessage(AppMessage::FunctionResult::of_denied(problem_->id, c->id))});
  }
  return out;
}

Effects ClientState::answer_call(std::string_view call_id, const json::Value& result) {
  Effects out;
  CallEntry* c = find_call(call_id);
  if (!c || c->phase != CallPhase::awaiting_answer) return out;
  c->phase = CallPhase::ok;
  c->result = result;
  push_entry(Entry(*c), out);
  // The duration is 0 because no function ran; the result is the user's answer.
  out.push_back(Effect::Send{AppMessage(AppMessage::FunctionResult::of_ok(problem_->id, c->id, result, 0))});
  return out;
}

Effects ClientState::on_outcome(std::string_view call_id, const tovelo_common::runtime::FunctionOutcome& outcome,
                                std::optional<std::int64_t> undo_id) {
  using O = tovelo_common::runtime::FunctionOutcome;
  Effects out;
  CallEntry* c = find_call(call_id);
  // An outcome counts only for a running call. One that stop_turn has already marked as stopped is
  // neither shown nor sent when its outcome arrives.
  if (!c || c->phase != CallPhase::running) return out;
  if (const auto* ok = std::get_if<O::Ok>(&outcome.value)) {
    c->phase = CallPhase::ok;
    // The same replacement as in function_result: anything but an object is kept as {}.
    c->result = ok->result.is_object() ? ok->result : json::Value::object();
    c->duration_ms = ok->duration_ms;
    c->undo_id = undo_id;
  } else if (const auto* e = std::get_if<O::Error>(&outcome.value)) {
    c->phase = CallPhase::error;
    c->error = protocol::ErrorInfo{e->code, e->message};
  } else if (std::holds_alternative<O::Denied>(outcome.value)) {
    c->phase = CallPhase::denied;
  } else {
    c->phase = CallPhase::timeout;
  }
  push_entry(Entry(*c), out);
  out.push_back(Effect::Send{function_result(problem_->id, c->id, outcome)});
  // The result goes out before the stop is completed. c is still valid here because no entry has
  // been appended since find_call.
  if (pending_stop_ && pending_stop_->running_call == c->id) running_call_ended(*c, out);
  return out;
}

Effects ClientState::user_event(protocol::UserEventKind kind, std::optional<std::string> call_id) {
  Effects out;
  if (!problem_ || problem_->ended || problem_->local) return out;
  // A call among the earlier entries belongs to a problem that is over, so an event about it would
  // reach the service under the wrong problem.
  if (call_id && conversation_ &&
      std::any_of(conversation_->earlier.begin(), conversation_->earlier.end(),
                  [&](const Entry& e) { return e.id() == *call_id; }))
    return out;
  send_or_hold(AppMessage::UserEvent{problem_->id, kind, std::move(call_id)}, out);
  return out;
}

// ---- stop ----

StopChange ClientState::stop_change(const CallEntry& call, std::size_t index) const {
  // Makes the line that the stop entry shows for one change. index is the call's own position,
  // from which later entries are searched; passing the entry count skips that search.
  const std::string title = "\u201C" + call.title + "\u201D";
  std::string text = title + " finished before Tovelo stopped.";
  if (reports_still_running(call.result)) {
    if (call.function == disk_repair) {
      const json::Value* disk = member(call.result, "disk");
      bool finished = false;
      for (std::size_t i = index + 1; problem_ && i < problem_->entries.size() && !finished; ++i) {
        const auto* v = std::get_if<Entry::Call>(&problem_->entries[i].value);
        if (!v || v->function != disk_verify || v->phase != CallPhase::ok) continue;
        const json::Value* other = member(v->result, "disk");
        // Two results that both name no disk count as the same disk; if just one names a disk,
        // they do not match.
        const bool same_disk = (!disk && !other) || (disk && other && *disk == *other);
        // A verify can itself report that the repair goes on, as still_running with the reason
        // "repairing". It proves nothing then, and the search continues to a later verify.
        const bool repairing = reports_still_running(v->result) && reason_text(v->result) == "repairing";
        finished = same_disk && !repairing;
      }
      if (!finished)
        text = title + " is still running. " + std::string(keep_plugged) +
               " until Tovelo says it's done. Type below to ask how it's going.";
    } else {
      text = title + " is still running.";
    }
  }
  return StopChange{call.id, call.title, call.undo_id, std::move(text)};
}

Effects ClientState::stop_turn() {
  Effects out;
  // Stop needs a service that takes it, an open connection to send it on and an open problem that
  // the service knows; a second press while one stop is pending does nothing.
  if (!session_ || !session_->can_stop || !std::holds_alternative<ConnectionState::Online>(connection_.value) ||
      pending_stop_ || !problem_ || problem_->ended || problem_->local)
    return out;
  auto& entries = problem_->entries;
  for (const auto& e : entries) {
    const auto* c = std::get_if<Entry::Call>(&e.value);
    // A call that waits for the user's decision or answer holds the turn already, so Stop does
    // nothing until that question is settled.
    if (c && (c->phase == CallPhase::awaiting_approval || c->phase == CallPhase::awaiting_answer)) return out;
  }
  const std::string stop_id = "stop_" + std::to_string(stop_count_ + 1);
  std::optional<std::string> running_call, running_function;
  std::size_t after_last_stop = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Remembers the place behind the newest stop, so changes listed there are not listed again.
    if (std::holds_alternative<Entry::Stop>(entries[i].value)) after_last_stop = i + 1;
    auto* c = std::get_if<Entry::Call>(&entries[i].value);
    if (!c) continue;
    // An approved call has not started yet, so it can be stopped on the spot; on_call_proceed will
    // no longer accept it.
    if (c->phase == CallPhase::approved) {
      c->phase = CallPhase::stopped;
      c->error = protocol::ErrorInfo{"stopped", "You pressed Stop."};
      push_entry(entries[i], out);
    } else if (c->phase == CallPhase::running) {
      // A running action is left to finish, and the stop entry stays at stopping until then.
      // Anything else that runs is marked stopped, and on_outcome ignores its result.
      if (c->function_kind == FunctionKind::Action) {
        running_call = c->id;
        running_function = c->function;
      } else {
        c->phase = CallPhase::stopped;
        push_entry(entries[i], out);
      }
    }
  }
  // This is also what makes the user's next message start a new turn in send_user_message.
  problem_->status = ProblemState::waiting_for_user;
  std::vector<StopChange> changes;
  // With turn_start at 4 and the last stop at position 6, the search begins at 7. Only finished
  // actions are listed.
  for (std::size_t i = std::max(problem_->turn_start, after_last_stop); i < entries.size(); ++i) {
    const auto* c = std::get_if<Entry::Call>(&entries[i].value);
    if (c && c->phase == CallPhase::ok && c->function_kind == FunctionKind::Action) changes.push_back(stop_change(*c, i));
  }
  entries.push_back(
      stop_entry(stop_id, running_call ? StopState::stopping : StopState::stopped, std::move(changes), running_function));
  problem_->stopping = true;
  push_entry(entries.back(), out);
  ++stop_count_;
  // Keeps the last sequence number seen at the press, so that a stop sent again after a reconnect
  // or before a new message names the same point.
  pending_stop_ = PendingStop{stop_id, running_call, running_function, problem_->last_seq, false};
  auto more = close_control(ControlClose::stop_pressed);
  std::move(more.begin(), more.end(), std::back_inserter(out));
  push_problem(out);
  send_or_hold(AppMessage::StopTurn{problem_->id, pending_stop_->seen_seq}, out);
  return out;
}

void ClientState::on_turn_stopped(const ServerMessage::TurnStopped& m, Effects& out) {
  if (!pending_stop_ || pending_stop_->turn_stopped || m.seen_seq > pending_stop_->seen_seq) return;
  // A stop is complete when the service has confirmed it and the running action has ended. These
  // come in either order; the later one calls finish_stop.
  pending_stop_->turn_stopped = true;
  if (!pending_stop_->running_call) finish_stop(out);
}

void ClientState::running_call_ended(const CallEntry& call, Effects& out) {
  pending_stop_->running_call.reset();
  pending_stop_->running_function.reset();
  std::vector<StopChange> changes;
  for (const auto& e : problem_->entries) {
    if (e.id() != pending_stop_->stop_id) continue;
    // The changes gathered when Stop was pressed are taken over, so the new entry adds to that
    // list instead of replacing it.
    if (const auto* s = std::get_if<Entry::Stop>(&e.value)) changes = s->changes;
    break;
  }
  // The line is made as if no entries followed the call.
  if (call.phase == CallPhase::ok) changes.push_back(stop_change(call, problem_->entries.size()));
  // The entry can read as stopped before the service has confirmed; the problem's stopping flag
  // stays until finish_stop.
  set_stop_entry(stop_entry(pending_stop_->stop_id, StopState::stopped, std::move(changes), std::nullopt), out);
  if (pending_stop_->turn_stopped) finish_stop(out);
}

void ClientState::finish_stop(Effects& out) {
  pending_stop_.reset();
  if (problem_) problem_->stopping = false;
  push_problem(out);
}

void ClientState::give_up_stop(Effects& out) {
  if (!pending_stop_) return;
  // The id is copied before the reset, because it lives in the record being cleared.
  const std::string stop_id = pending_stop_->stop_id;
  pending_stop_.reset();
  if (!problem_) return;
  // The problem itself is not pushed from here; the callers do that once their own changes are
  // made.
  problem_->stopping = false;
  for (const auto& e : problem_->entries) {
    if (e.id() != stop_id) continue;
    // The changes are copied into the new entry before set_stop_entry overwrites the one s points
    // into; the loop must end after it, as s is no longer valid.
    if (const auto* s = std::get_if<Entry::Stop>(&e.value))
      set_stop_entry(stop_entry(stop_id, StopState::superseded, s->changes, std::nullopt), out);
    break;
  }
}

void ClientState::set_stop_entry(const Entry::Stop& entry, Effects& out) {
  if (!problem_) return;
  for (auto& e : problem_->entries) {
    if (e.id() != entry.id) continue;
    if (!std::holds_alternative<Entry::Stop>(e.value)) return;
    // The entry is replaced in place, so it keeps its position among the others and positions held
    // elsewhere stay right.
    e = entry;
    push_entry(e, out);
    return;
  }
}

void ClientState::set_control_entry(const Entry::Control& entry, Effects& out) {
  if (!problem_) return;
  for (auto& e : problem_->entries) {
    if (e.id() != entry.id) continue;
    // Never overwrite a service entry that happens to carry the same id.
    if (!std::holds_alternative<Entry::Control>(e.value)) return;
    e = entry;
    push_entry(e, out);
    return;
  }
}

Effects ClientState::end_problem(protocol::EndReason reason) {
  Effects out;
  if (!problem_ || problem_->ended) return out;
  problem_->ended = true;
  problem_->status = ProblemState::ended;
  // Worked out before pending_start_ is reset, which it depends on. If the start has not left the
  // app, the service does not know the problem and gets no EndProblem.
  const bool left_app = !pending_start_ || pending_start_->problem_id != problem_->id || pending_start_->sent;
  pending_start_.reset();
  give_up_stop(out);
  // Closing control ahead of the message puts StopControl before EndProblem in the effects.
  auto more = close_control(ControlClose::session_ended);
  std::move(more.begin(), more.end(), std::back_inserter(out));
  if (!problem_->local && left_app) out.push_back(Effect::Send{AppMessage::EndProblem{problem_->id, reason}});
  push_problem(out);
  return out;
}

// ---- control ----

Effects ClientState::close_control(ControlClose reason) {
  Effects out;
  // The first reason wins: a session closed by Stop keeps that reason when the connection is lost
  // later.
  if (!pending_control_ || pending_control_->closed != ControlClose::open || reason == ControlClose::open) return out;
  // The record stays, marked as closed, so that later steps of the session are answered with the
  // reason until end or a new begin arrives.
  pending_control_->closed = reason;
  out.push_back(Effect::StopControl{pending_control_->run});
  const CloseMeaning meaning = meaning_of(reason);
  set_control_entry(Entry::Control{pending_control_->entry_id, meaning.state, std::nullopt, meaning.entry_text, true},
                    out);
  return out;
}

void ClientState::on_control_request(const ServerMessage::ControlRequest& m, Effects& out) {
  using Op = protocol::ControlOp;
  const control::ReplyResult ok = control::Success{std::string("OK")};
  if (!problem_ || problem_->id != m.problem_id || problem_->ended || problem_->local) {
    // An end is answered with OK even here, since there is nothing left to end; other requests are
    // refused because nothing could carry them out.
    out.push_back(control_reply_now(
        m, m.op == Op::end ? ok
                           : control::ReplyResult(failure(protocol::ControlReplyKind::refused,
                                                          "That problem is not open in the app."))));
    return;
  }
  if (!can_control_) {
    out.push_back(control_reply_now(
        m, m.op == Op::end ? ok
                           : control::ReplyResult(
                                 failure(protocol::ControlReplyKind::unavailable, "This app cannot use the mouse."))));
    return;
  }
  // A closed session still counts as one, so the open test has to follow separately.
  const bool has_session = pending_control_ && pending_control_->problem_id == m.problem_id;
  switch (m.op) {
    case Op::begin: {
      // A begin without an end before it closes the old session first, so two runs are not open at
      // once.
      auto more = close_control(ControlClose::session_ended);
      std::move(more.begin(), more.end(), std::back_inserter(out));
      // The run number tells the steps of one session from late results of another. It is not
      // restarted with a new problem, while control_count_ is, since that one only numbers entries
      // within a problem.
      ++control_runs_;
      ++control_count_;
      const std::string entry_id = "control_" + std::to_string(control_count_);
      const std::string text = m.message ? *m.message : control_text(ControlState::working);
      problem_->entries.push_back(Entry::Control{entry_id, ControlState::working, std::nullopt, text, true});
      // The text is remembered because on_control_done puts it back once a missing permission has
      // been granted.
      pending_control_ = PendingControl{m.problem_id, entry_id, text, control_runs_, ControlClose::open};
      push_entry(problem_->entries.back(), out);
      out.push_back(Effect::Control{control::Step{m.problem_id, m.request_id, control_runs_, control::Begin{m.page, text}}});
      return;
    }
    case Op::screenshot:
    case Op::action: {
      if (!has_session) {
        out.push_back(control_reply_now(m, failure(protocol::ControlReplyKind::refused, "No session has begun.")));
        return;
      }
      if (pending_control_->closed != ControlClose::open) {
        const CloseMeaning meaning = meaning_of(pending_control_->closed);
        out.push_back(control_reply_now(m, failure(meaning.kind, meaning.reply_text)));
        return;
      }
      if (m.op == Op::action && !m.name) {
        out.push_back(control_reply_now(m, failure(protocol::ControlReplyKind::refused, "An action needs its name.")));
        return;
      }
      // The step is built as a screenshot, and an action then replaces the operation. Its reply is
      // made later, in on_control_done.
      control::Step step{m.problem_id, m.request_id, pending_control_->run, control::Screenshot{}};
      if (m.op == Op::action) step.op = control::Action{*m.name, m.input};
      out.push_back(Effect::Control{std::move(step)});
      return;
    }
    case Op::end: {
      if (!has_session) {
        out.push_back(control_reply_now(m, ok));
        return;
      }
      // The record is taken out before anything is answered, so results of this run that arrive
      // later are no longer taken as current.
      PendingControl session = std::move(*pending_control_);
      pending_control_.reset();
      ControlState state = ControlState::done;
      std::optional<std::string> reason_text_of_close;
      if (m.outcome) {
        // The table is indexed by the outcome's value, so its order must follow the declaration
        // order of the outcomes; a new outcome needs a new element here.
        static constexpr std::array<ControlState::Value, 6> from_outcome{
            ControlState::done, ControlState::needs_user, ControlState::cannot,
            ControlState::took_over, ControlState::stopped, ControlState::failed};
        state = from_outcome[m.outcome->value];
      } else if (session.closed != ControlClose::open) {
        CloseMeaning meaning = meaning_of(session.closed);
        state = meaning.state;
        reason_text_of_close = std::move(meaning.entry_text);
      }
      // The service's own message comes first, then the text of the reason that closed the
      // session, then the general text of the state. When an outcome is given, the closing
      // reason's text is not used.
      std::string text = m.message ? *m.message : reason_text_of_close ? *reason_text_of_close : control_text(state);
      set_control_entry(Entry::Control{session.entry_id, state, std::nullopt, std::move(text), true}, out);
      // An open session is ended by the runner, whose result becomes the reply. A closed one was
      // told to stop already, so the reply is made here.
      if (session.closed == ControlClose::open) {
        out.push_back(Effect::Control{control::Step{m.problem_id, m.request_id, session.run, control::End{}}});
      } else {
        out.push_back(control_reply_now(m, ok));
      }
      return;
    }
  }
}

Effects ClientState::on_control_done(const control::Done& done) {
  Effects out;
  // False for the result of a session that has ended or been followed by another.
  const bool current = pending_control_ && pending_control_->run == done.run;
  // A permission report changes the entry and answers no request, so it counts only while its
  // session is open.
  if (const auto* p = std::get_if<control::PermissionReport>(&done.result)) {
    if (!current || pending_control_->closed != ControlClose::open) return out;
    // Both permissions are needed. With one missing, the entry shows which; a later report with
    // both brings back the text from begin.
    if (p->screen && p->accessibility) {
      set_control_entry(
          Entry::Control{pending_control_->entry_id, ControlState::working, std::nullopt, pending_control_->text, true},
          out);
    } else {
      set_control_entry(Entry::Control{pending_control_->entry_id, ControlState::permissions,
                                       control::Permissions{p->screen, p->accessibility},
                                       control_text(ControlState::permissions), true},
                        out);
    }
    return out;
  }
  if (const auto* s = std::get_if<control::Success>(&done.result)) {
    // This is sent even when the session is no longer current, because the service still has this
    // request unanswered.
    out.push_back(Effect::Send{control::reply(done.problem_id, done.request_id, *s, done.duration_ms)});
    return out;
  }
  const auto& f = std::get<control::Failure>(done.result);
  if (f.text) {
    // The session is closed first, so StopControl and the changed entry come before the reply, and
    // later steps are refused with the same reason.
    if (f.kind == protocol::ControlReplyKind::took_over && current) out = close_control(ControlClose::took_over);
    out.push_back(Effect::Send{control::reply(done.problem_id, done.request_id, f, done.duration_ms)});
    return out;
  }
  // A cancelled step: the reason the session was closed, if it was.
  const CloseMeaning meaning = meaning_of(current ? pending_control_->closed : ControlClose::session_ended);
  out.push_back(
      Effect::Send{control::reply(done.problem_id, done.request_id, failure(meaning.kind, meaning.reply_text), done.duration_ms)});
  return out;
}

// ---- stored conversations ----

std::optional<conversations::ConversationRecord> ClientState::conversation_record(std::int64_t now_ms) const {
  // Builds the record from copies, so saving can happen at any moment without changing the open
  // problem.
  if (!conversation_) return std::nullopt;
  std::vector<Entry> entries = conversation_->earlier;
  bool contributed = false;
  if (problem_) {
    for (auto& e : closing_entries(*problem_)) {
      // Uses the number continue_conversation would give this problem, so entry ids stay the same
      // between a save made now and one made after the user carries on.
      entries.push_back(settle_entry(std::move(e), conversation_->problems + 1));
      contributed = true;
    }
  }
  if (entries.empty()) return std::nullopt;
  conversations::ConversationRecord r;
  r.id = conversation_->id;
  if (conversation_->title) {
    r.title = conversation_->title;
  } else if (problem_ && problem_->title) {
    r.title = problem_->title;
  } else {
    // Without a title from the conversation or the problem, the first non-blank user text serves
    // as one, cut to 60 characters.
    for (const auto& e : entries) {
      const auto* u = std::get_if<Entry::User>(&e.value);
      if (!u) continue;
      std::string t = trimmed(u->text);
      if (t.empty()) continue;
      r.title = cut_chars(t, 60);
      break;
    }
  }
  r.started_at = conversation_->started_at;
  r.updated_at = now_ms;
  r.status = problem_ ? problem_->status : ProblemState(ProblemState::ended);
  // With two settled problems the count is 3 if the current one has entries and 2 if it has none.
  r.problems = conversation_->problems + (contributed ? 1 : 0);
  if (problem_) r.last_problem_id = problem_->id;
  r.entries = std::move(entries);
  return r;
}

Effects ClientState::open_conversation(const conversations::ConversationRecord& record, const FreshIds& ids) {
  Effects out = end_problem(protocol::EndReason::new_problem);
  user_count_ = stop_count_ = control_count_ = 0;
  // end_problem returns early when the old problem had already ended, so a start still pending
  // there is cleared here.
  pending_start_.reset();
  ProblemView p;
  // The stored entries go into the conversation and not into this problem, which is empty and
  // already ended. That is the state continue_conversation asks for.
  p.id = record.last_problem_id ? *record.last_problem_id : ids.problem;
  p.title = record.title;
  p.ended = true;
  p.status = record.status;
  replace_problem(std::move(p));
  conversation_ = ConversationView{record.id, record.entries, record.title, record.started_at, record.problems};
  out.push_back(Effect::Screen{ScreenEvent::Conversation{*conversation_}});
  push_problem(out);
  return out;
}

Effects ClientState::continue_conversation(const FreshIds& ids, std::string_view text,
                                           std::vector<protocol::Attachment> attachments,
                                           protocol::AppMessageStartProblemDevice device, const Core& core) {
  Effects out;
  // There must be words or an attachment, and the current problem must be over; an open one takes
  // its messages through send_user_message.
  if ((trimmed(text).empty() && attachments.empty()) || !problem_ || !problem_->ended) return out;
  // The problem is taken out before its entries join the conversation, so they do not appear
  // twice.
  ProblemView taken = std::move(*problem_);
  replace_problem(std::nullopt);
  pending_start_.reset();
  if (!conversation_)
    conversation_ = ConversationView{ids.conversation, {}, std::nullopt, std::max<std::int64_t>(0, clock_->wall_ms()), 0};
  // A conversation just opened from the store has an empty problem; it is not counted, and its two
  // stored problems stay two.
  if (!taken.entries.empty()) {
    const std::uint32_t n = ++conversation_->problems;
    if (!conversation_->title) {
      if (taken.title) {
        conversation_->title = taken.title;
      } else {
        for (const auto& e : taken.entries) {
          const auto* u = std::get_if<Entry::User>(&e.value);
          if (!u) continue;
          std::string t = trimmed(u->text);
          if (t.empty()) continue;
          conversation_->title = cut_chars(t, 60);
          break;
        }
      }
    }
    // closing_entries adds the final summary first, so settle_entry numbers it along with the
    // rest.
    for (auto& e : closing_entries(taken)) conversation_->earlier.push_back(settle_entry(std::move(e), n));
  }
  auto turns = earlier_turns(conversation_->earlier, core);
  // The newest 40 turns are kept: of 45, the first five are removed.
  if (turns.size() > max_earlier_turns) turns.erase(turns.begin(), turns.end() - max_earlier_turns);
  out.push_back(Effect::Screen{ScreenEvent::Conversation{*conversation_}});
  std::optional<std::vector<protocol::AppMessageStartProblemEarlier>> earlier;
  // Earlier turns are sent only if the service named the "conversation" feature in its hello.
  if (conversation_feature_ && !turns.empty()) earlier = std::move(turns);
  begin_problem(ids, text, std::move(attachments), protocol::StartSource::bar, std::move(device), std::move(earlier),
                core, out);
  return out;
}

void ClientState::forget_conversation() {
  // No effects come back from here, so neither the screen nor the service is told.
  replace_problem(std::nullopt);
  conversation_.reset();
}

Started ClientState::start_local_problem(const FreshIds& ids, std::string title) {
  // A local problem has no start message and no pending start. Its local flag makes the other
  // methods send nothing about it and refuse control requests for it.
  Effects out = end_problem(protocol::EndReason::new_problem);
  new_conversation(ids, out);
  user_count_ = stop_count_ = control_count_ = 0;
  ProblemView p;
  p.id = ids.problem;
  p.title = std::move(title);
  p.local = true;
  replace_problem(std::move(p));
  push_problem(out);
  return Started{ids.problem, std::move(out)};
}

Snapshot ClientState::snapshot() const { return Snapshot{connection_, session_, problem_, conversation_}; }

}  // namespace core::session
