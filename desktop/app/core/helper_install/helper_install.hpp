#pragma once
// Registering, removing, restarting and reporting the admin helper daemon.
//
// The system's service manager sits behind `DaemonService`; every operation makes a fresh one.
// On this platform the helper ships as the systemd system unit "tovelo-helper.service"
// (installed with the app); tests use a scripted fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace core::helper_install {

// The daemon's definition that the service manager finds by name.
inline constexpr std::string_view daemon_plist_name = "app.tovelo.helper.plist";
inline constexpr std::string_view daemon_unit_name = "tovelo-helper.service";

enum class DaemonState : std::uint8_t {
  NotRegistered = 0,
  Enabled = 1,
  RequiresApproval = 2,
  NotFound = 3,
  Unsupported = 4,
};

// "not_registered", "enabled", "requires_approval", "not_found", "unsupported".
std::string_view word(DaemonState state);
// The system's status values 0 to 3 are its own states; any other value reads as not registered.
DaemonState state_from_status(std::int64_t status);

// One service object of the system's service manager for the helper daemon.
class DaemonService {
 public:
  virtual ~DaemonService() = default;
  // False when the service manager's interface is not available on this system.
  virtual bool available() = 0;
  virtual std::int64_t status() = 0;
  virtual std::expected<void, std::string> register_() = 0;
  virtual std::expected<void, std::string> unregister() = 0;
  // Shows the system's page where the user approves the daemon; nothing where the system has
  // no such page (systemd: an administrator enables the unit).
  virtual void open_approval_page() {}
};

using ServiceFactory = std::function<std::unique_ptr<DaemonService>()>;
// The platform's service manager (systemd here).
std::unique_ptr<DaemonService> platform_service();
// The status value for the output of `systemctl show <unit> --property=LoadState,UnitFileState`.
std::int64_t status_from_systemctl_show(std::string_view output);
// Replaces the factory (tests); an empty factory restores the platform's.
void set_service_factory(ServiceFactory factory);

// The text for an unavailable service manager.
std::string unsupported_text();

DaemonState status();
bool needs_approval();
std::expected<void, std::string> register_();
std::expected<void, std::string> unregister();
// Opens the approval page when the service manager is available; otherwise does nothing.
void open_approval_page();
// unregister, then register; fails with the text of the first step that failed.
std::expected<void, std::string> restart();

}  // namespace core::helper_install
