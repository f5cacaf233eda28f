#pragma once
// The app's side of the admin helper link: one request per call over the helper's socket,
// whatever happens turned into a function outcome.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/catalog_loader/catalog_loader.hpp"
#include "common/helper_protocol/helper_protocol.hpp"

namespace core::helper_client {

namespace protocol = tovelo_common::helper_protocol;
using tovelo_common::runtime::FunctionOutcome;

inline constexpr std::string_view log_target = "tovelo_desktop_lib::core::helper_client";
// A reply longer than this is not read further.
inline constexpr std::size_t max_reply_bytes = 1024 * 1024;

inline constexpr std::string_view not_installed_text = "This needs the admin helper, which is not installed.";
inline constexpr std::string_view outdated_text =
    "Tovelo's admin helper is still the one from before the update. Restart the Mac to finish updating it, then try "
    "again.";
inline constexpr std::string_view approval_text =
    "Tovelo's admin helper needs your OK again: in System Settings › General › Login Items & Extensions (Login Items "
    "on macOS 13 and 14), turn on the switch next to Tovelo.";

struct ExchangeFailure {
  enum class Kind { NotConnected, Broken };
  Kind kind;
  std::string text;
};

// Who may serve the socket: root, or (only for a socket chosen by TOVELO_HELPER_SOCKET, in
// development and tests) the app's own user.
bool listener_allowed(uid_t listener, uid_t own, bool own_user_allowed);

struct ExchangeOptions {
  std::chrono::milliseconds receive_timeout{75000};
  std::chrono::milliseconds send_timeout{5000};
  bool own_user_allowed = false;
};

// One connection, one request, one reply.
std::expected<protocol::HelperResponse, ExchangeFailure> exchange(const std::string& socket_path,
                                                                  const protocol::HelperRequest& request,
                                                                  const ExchangeOptions& options);

// The durations of the client; the defaults are the product's, tests make them short.
struct Timing {
  std::chrono::milliseconds wait_limit{15000};      // for a replaced helper
  std::chrono::milliseconds retry_pause{250};
  std::chrono::milliseconds extra_receive{15000};   // on top of the function's time limit
  std::chrono::milliseconds unknown_receive{75000}; // for an id the catalog does not hold
  std::chrono::milliseconds send_timeout{5000};
};

// The receive time-out for `function_id`: its timeout_sec plus the extra, or the unknown one.
std::chrono::milliseconds receive_timeout_for(const tovelo_common::catalog_loader::LoadedCatalog& catalog,
                                              std::string_view function_id, const Timing& timing);

class HelperClient {
 public:
  using Restart = std::function<std::expected<void, std::string>()>;
  using NeedsApproval = std::function<bool()>;

  // The socket path from `socket_path()`, the daemon operations of helper_install.
  HelperClient();
  HelperClient(std::string socket_path, Restart restart, NeedsApproval needs_approval, Timing timing = {},
               bool own_user_allowed = false);

  // Blocking; never fails other than as an error outcome.
  FunctionOutcome run(const tovelo_common::catalog_loader::LoadedCatalog& catalog, std::string_view function_id,
                      const nlohmann::json& params, const std::optional<nlohmann::json>& undo = std::nullopt) const;

  // Repeats the exchange until a helper answers or the wait limit passes.
  FunctionOutcome wait_for_new_helper(const protocol::HelperRequest& request, std::chrono::milliseconds receive_timeout) const;

  const std::string& socket_path() const { return socket_path_; }

 private:
  ExchangeOptions options(std::chrono::milliseconds receive_timeout) const;

  std::string socket_path_;
  Restart restart_;
  NeedsApproval needs_approval_;
  Timing timing_;
  bool own_user_allowed_ = false;
  std::shared_ptr<std::atomic<bool>> restarted_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace core::helper_client
