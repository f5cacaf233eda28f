// Streamed assistant text through the session state machine, next to the bare service-message
// reader, in the same run: 100,000 assistant_text frames (messages of 100 deltas, five messages per
// problem), each read and applied, with one conversation save (record made and written to the
// database) per finished message. Reported: frames per second of each and their ratio; the goal
// is a ratio below 2 (the session adds less than the reader's own cost).
//
//   bench_desktop_session_stream [--disk] [DELTAS_PER_MESSAGE]
// The database lives in /dev/shm unless --disk (so the disk's flush on every commit does not hide
// the cost); messages have 100 deltas unless given (a problem always streams 500).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/app_core/core.hpp"
#include "app/core/conversations/conversations.hpp"
#include "app/core/session/outgoing.hpp"
#include "app/core/session/state.hpp"
#include "common/generated/protocol/server_message.hpp"
#include "testing/fake_control.hpp"
#include "testing/support.hpp"

namespace {

namespace protocol = tovelo_common::generated::protocol;
using Clock = std::chrono::steady_clock;

constexpr int frames_total = 100'000;
// A message of this many deltas; the problem holds 500 deltas in all.
int deltas_per_message = 100;
int messages_per_problem = 5;

// The frames of one problem's stream (its problem id is filled in per problem).
std::vector<std::string> problem_frames(const std::string& problem_id) {
  std::vector<std::string> out;
  std::int64_t seq = 1;
  for (int m = 0; m < messages_per_problem; ++m) {
    for (int d = 0; d < deltas_per_message; ++d) {
      out.push_back(R"({"type":"assistant_text","problem_id":")" + problem_id + R"(","seq":)" +
                    std::to_string(++seq) + R"(,"message_id":"m)" + std::to_string(m) +
                    R"(","delta":"word )" + std::to_string(d) + R"( and more ","done":)" +
                    (d + 1 == deltas_per_message ? "true" : "false") + "}");
    }
  }
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  bool disk = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--disk") {
      disk = true;
    } else {
      deltas_per_message = std::max(1, std::atoi(argv[i]));
      messages_per_problem = std::max(1, 500 / deltas_per_message);
    }
  }
  tovelo_testing::TempDir tmp;
  std::filesystem::path dir = tmp / "data";
  std::filesystem::path shm = std::filesystem::path("/dev/shm") / ("tovelo-bench-" + std::to_string(::getpid()));
  if (!disk) {
    std::error_code ec;
    std::filesystem::create_directories(shm, ec);
    if (!ec) dir = shm;
  }
  auto opened = core::Core::open(dir / "tovelo.sqlite");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  const core::Core& core = **opened;
  const core::conversations::Conversations store(core.db());

  // Every problem gets the same ids in both passes, so both read the same bytes.
  tovelo_testing::CountingIds ids;
  const int problems = frames_total / (deltas_per_message * messages_per_problem);
  std::vector<core::session::FreshIds> fresh;
  std::vector<std::vector<std::string>> frames;
  for (int p = 0; p < problems; ++p) {
    fresh.push_back(*core::session::FreshIds::draw(ids));
    frames.push_back(problem_frames(fresh.back().problem));
  }

  // The bare reader.
  double reader_s = 1e9;
  std::size_t sink = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t = Clock::now();
    for (const auto& problem : frames) {
      for (const auto& f : problem) {
        auto m = protocol::ServerMessage::deserialize(f);
        if (!m) return 2;
        sink += m->value.index();
      }
    }
    reader_s = std::min(reader_s, seconds_since(t));
  }

  // The reader and the session, with a save per finished message.
  double session_s = 1e9;
  double save_s = 0;
  std::size_t saves = 0;
  for (int round = 0; round < 3; ++round) {
    core::session::ClientState state(false);
    state.on_server_message(protocol::ServerMessage::HelloOk{1, "s", {"a@b"}, {}, {}, {}, std::vector<std::string>{"stop_turn"}}, core);
    const auto device = core::session::device_summary(core, "0.4.4");
    saves = 0;
    double saving = 0;
    const auto t = Clock::now();
    for (int p = 0; p < problems; ++p) {
      state.start_problem(fresh[p], "the printer jams", {}, protocol::StartSource::bar, device, core);
      state.mark_start_sent(fresh[p].problem);
      state.on_server_message(protocol::ServerMessage::ProblemStarted{fresh[p].problem, 1}, core);
      for (const auto& f : frames[p]) {
        auto m = protocol::ServerMessage::deserialize(f);
        if (!m) return 2;
        auto effects = state.on_server_message(*m, core);
        if (core::session::needs_save(effects)) {
          const auto s0 = Clock::now();
          auto record = state.conversation_record(1);
          if (record && store.save(*record)) ++saves;
          saving += seconds_since(s0);
        }
      }
    }
    const double took = seconds_since(t);
    if (took < session_s) {
      session_s = took;
      save_s = saving;
    }
  }

  const double reader_fps = frames_total / reader_s;
  const double session_fps = frames_total / session_s;
  std::printf("frames %d, %d deltas per message, saves %zu, database in %s\n", frames_total, deltas_per_message, saves, disk ? "the temporary folder" : dir.c_str());
  std::printf("reader alone:            %10.0f frames/s\n", reader_fps);
  std::printf("reader + session + save: %10.0f frames/s\n", session_fps);
  std::printf("of which saving:          %10.3f s of %.3f s\n", save_s, session_s);
  std::printf("ratio (session run time / reader run time): %.2f (goal < 2)\n", session_s / reader_s);
  if (!disk) std::filesystem::remove_all(shm);
  return sink == 0 ? 3 : 0;
}
