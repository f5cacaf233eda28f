#pragma once
// The setup hook: run once on the main thread when the event loop is ready and both windows
// exist (hidden). It opens the core, prepares what a conversation needs, creates the service
// client, builds the status icon, menus and quick bar, shows the main window unless a start at
// login hides it, fills the state container and starts the background work.
//
// Each neighbouring subsystem is reached through one narrow seam below; a seam whose module is
// not in this build has a stand-in (`default_parts`), replaced when the module lands.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/app_core/core.hpp"
#include "app/shell/service_client.hpp"
#include "app/shell/shell.hpp"

namespace shell {

using ClientConfig = core::connection::ClientConfig;

struct SetupParts {
  std::function<bool()> launched_at_login;
  std::function<core::db::Result<std::unique_ptr<core::Core>>(const std::filesystem::path&)> open_core;
  // Reads and clears "open_at_login.show_next_start".
  std::function<bool(core::Core&)> take_show_next_start;
  std::function<void(core::Core&)> open_at_login_at_start;
  std::function<void(core::Core&)> register_functions;
  std::function<void(const std::filesystem::path& holding)> keep_sweeping;
  std::function<void(core::Core&)> detect_facts;
  std::function<void(core::Core&, const std::optional<std::filesystem::path>& resources,
                     const std::filesystem::path& updates)>
      load_catalog;
  std::function<std::string(core::Core&)> current_language;
  std::function<void(std::string_view)> remember_language;
  std::function<std::shared_ptr<ServiceClient>(std::shared_ptr<core::Core>, std::shared_ptr<EventSink>,
                                               const ClientConfig&)>
      make_client;
  std::function<Status(Shell&)> tray_build;
  std::function<void(Shell&)> menu_set;
  // The tone of the last stored health scan (0 without one).
  std::function<std::uint8_t(core::Core&)> last_scan_tone;
  std::function<void(Shell&, std::uint8_t)> tray_set_tone;
  std::function<Status(Shell&)> quick_register;
  std::function<void(Shell&)> quick_watch_focus;
  std::function<void(Shell&)> spawn_ui_watchdog;
  std::function<void(Shell&, const std::string& base_url)> spawn_ui_background;
  // Given the status icon's tone seam, which each scan of the watch sets.
  std::function<void(Shell&, std::function<void(Shell&, std::uint8_t)> set_tone)> start_watch_loop;
};

// The parts of this build: the core, facts, catalog, language and service client are the real
// ones; the others are stand-ins until their modules land.
SetupParts default_parts(bool login_argument);

// "catalog: …" as the start-up log shows it: NotLoaded, Loaded { … } or Rejected { … }.
std::string describe_catalog_state(const tovelo_common::catalog_loader::CatalogState& state);

std::expected<void, std::string> setup(Shell& app, const SetupParts& parts);

// A service client that never connects (for runs without the service link).
class OfflineClient final : public ServiceClient {
 public:
  explicit OfflineClient(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}
  void connect() override;
  void disconnect() override {}
  Snapshot snapshot() override;
  std::expected<std::vector<ConversationRow>, std::string> conversations(std::uint32_t) override {
    return std::vector<ConversationRow>{};
  }
  std::expected<void, std::string> open_conversation(std::string_view id) override;
  std::expected<void, std::string> delete_conversation(std::string_view) override { return {}; }
  std::expected<std::string, std::string> start_problem(std::string_view, std::vector<protocol::Attachment>,
                                                        std::optional<protocol::StartSource>) override;
  std::expected<void, std::string> send_message(std::string_view, std::vector<protocol::Attachment>) override;
  void decide_call(std::string_view, bool, bool) override {}
  void answer_call(std::string_view, const tovelo_common::json::Value&) override {}
  void end_problem(protocol::EndReason) override {}
  void stop_turn() override {}
  void user_event(protocol::UserEventKind, std::optional<std::string>) override {}
  std::expected<std::string, std::string> start_rescue() override;
  void decline_control() override {}

 private:
  std::shared_ptr<EventSink> sink_;
};

}  // namespace shell
