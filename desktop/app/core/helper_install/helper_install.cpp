/*
 * Runs each daemon operation against a service object made for that one call, by the factory from
 * set_service_factory or, when that is empty, by platform_service. Operations ask available()
 * first, so without a service manager they return Unsupported or unsupported_text(), or do
 * nothing. The stored factory is the shared state here, and factory_mutex guards it.
 */
#include "app/core/helper_install/helper_install.hpp"

#include <mutex>

#include "app/core/words/words.hpp"

namespace core::helper_install {

namespace words = core::words;

namespace {
std::mutex factory_mutex;
ServiceFactory& factory() {
  static ServiceFactory f;
  return f;
}
// Copies the factory under the lock but calls the copy after releasing it, so a factory that
// itself calls set_service_factory does not deadlock.
std::unique_ptr<DaemonService> make_service() {
  ServiceFactory f;
  {
    std::lock_guard lock(factory_mutex);
    f = factory();
  }
  return f ? f() : platform_service();
}
}  // namespace

std::string_view word(DaemonState state) {
  switch (state) {
    case DaemonState::NotRegistered: return "not_registered";
    case DaemonState::Enabled: return "enabled";
    case DaemonState::RequiresApproval: return "requires_approval";
    case DaemonState::NotFound: return "not_found";
    case DaemonState::Unsupported: return "unsupported";
  }
  return "not_registered";
}

DaemonState state_from_status(std::int64_t status) {
  // The cast needs enumerators 0 to 3 to keep the system's numbering. 4 stays out because
  // Unsupported is the app's own state: a system status of 4 reads as NotRegistered.
  if (status >= 0 && status <= 3) return static_cast<DaemonState>(status);
  return DaemonState::NotRegistered;
}

void set_service_factory(ServiceFactory f) {
  std::lock_guard lock(factory_mutex);
  factory() = std::move(f);
}

// "The admin helper needs macOS 13 or later." in the current language.
std::string unsupported_text() { return std::string(words::now()[words::HELPER_NEEDS_MACOS_13]); }

DaemonState status() {
  auto s = make_service();
  if (!s->available()) return DaemonState::Unsupported;
  return state_from_status(s->status());
}

bool needs_approval() { return status() == DaemonState::RequiresApproval; }

std::expected<void, std::string> register_() {
  auto s = make_service();
  if (!s->available()) return std::unexpected(unsupported_text());
  return s->register_();
}

std::expected<void, std::string> unregister() {
  auto s = make_service();
  if (!s->available()) return std::unexpected(unsupported_text());
  return s->unregister();
}

void open_approval_page() {
  auto s = make_service();
  if (s->available()) s->open_approval_page();
}

std::expected<void, std::string> restart() {
  // A failed unregister ends the restart with its text, and register_ is not tried.
  if (auto u = unregister(); !u) return u;
  return register_();
}

}  // namespace core::helper_install
