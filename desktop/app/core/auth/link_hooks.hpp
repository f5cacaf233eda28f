#pragma once
// What sign-in, sign-out and account deletion ask of the service link. The service client
// implements these; sign-in knows nothing else of it.

namespace core::auth {

class SignedInHook {
 public:
  virtual ~SignedInHook() = default;
  // A session was just stored: go online.
  virtual void connect() = 0;
};

class AccountLink : public SignedInHook {
 public:
  // Ends the open problem with the reason user_closed.
  virtual void end_problem() = 0;
  // Stops the link, as the `disconnect` command does.
  virtual void disconnect() = 0;
  // Forgets the open conversation (account deletion).
  virtual void forget_conversation() = 0;
  // The session is gone: nothing queued for the service may go out under another account.
  virtual void signed_out() = 0;
};

}  // namespace core::auth
