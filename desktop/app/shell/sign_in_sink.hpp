#pragma once
// How one browser sign-in reports to the windows: the browser's return brings the main window
// forward; the end is sent as the event "sign_in", after connecting when the user is signed in.

#include <memory>

#include "app/core/auth/browser.hpp"
#include "app/shell/service_client.hpp"
#include "app/shell/shell.hpp"

namespace shell {

class WindowSignIn final : public core::auth::SignInSink {
 public:
  WindowSignIn(Shell& app, std::shared_ptr<ServiceClient> client) : app_(app), client_(std::move(client)) {}
  void browser_returned() override;
  void finished(const core::auth::SignInOutcome& outcome) override;

 private:
  Shell& app_;
  std::shared_ptr<ServiceClient> client_;
};

// What opens the sign-in page in the browser, when something other than the system's opener
// should (tests put one into the state container).
struct SignInOpener {
  core::links::Opener open;
};

}  // namespace shell
