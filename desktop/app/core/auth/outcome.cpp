/*
 * Turns sign-in results into the forms other code reads: JSON for the caller, a short label, and
 * the user's failure text. SignInOutcome holds one alternative at a time, and both serialize and
 * label visit it, so a new alternative needs a branch in each. failed converts an AuthError into
 * the Failed alternative, which then goes the same way.
 */
#include "app/core/auth/outcome.hpp"

#include "app/core/auth/texts.hpp"
#include "common/json/writer.hpp"

namespace core::auth {

namespace {

// Merges the lambdas' call operators into one overload set for std::visit. An alternative that no
// lambda accepts stops the build instead of being missed at run time.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

// Anything but SignedIn is reported as code_invalid.
tovelo_common::json::Value VerifyOutcome::to_json() const {
  if (const auto* s = std::get_if<SignedIn>(&value)) {
    return tovelo_common::json::Value{{"ok", true}, {"email", s->email}, {"device_id", s->device_id}};
  }
  return tovelo_common::json::Value{{"ok", false}, {"error", "code_invalid"}};
}

std::string SignInOutcome::serialize() const {
  std::string out;
  tovelo_common::json::ObjectWriter w(out);
  std::visit(Overload{
                 [&](const SignedIn& s) { w.field("outcome", "signed_in").field("email", s.email).field("device_id", s.device_id); },
                 [&](const EmailNeeded& s) {
                   w.field("outcome", "email_needed").field("provider", s.provider);
                   // A missing email is written as null, not left out, so the key is present
                   // either way: {"outcome":"email_needed","provider":"apple","email":null}.
                   if (s.email) {
                     w.field("email", *s.email);
                   } else {
                     w.null_field("email");
                   }
                 },
                 [&](const CodeInvalid&) { w.field("outcome", "code_invalid"); },
                 [&](const Linked& s) { w.field("outcome", "linked").json_field("identity", s.identity); },
                 [&](const Cancelled&) { w.field("outcome", "cancelled"); },
                 [&](const TimedOut&) { w.field("outcome", "timed_out"); },
                 [&](const Failed& s) { w.field("outcome", "failed").field("code", s.code).field("message", s.message); },
             },
             value);
  w.end();
  return out;
}

// Leaves out the email, device id, identity and message; a failure adds only its code, in the form
// "failed (code)".
std::string SignInOutcome::label() const {
  return std::visit(Overload{
                        [](const SignedIn&) -> std::string { return "signed in"; },
                        [](const EmailNeeded&) -> std::string { return "email needed"; },
                        [](const CodeInvalid&) -> std::string { return "email code wrong"; },
                        [](const Linked&) -> std::string { return "linked"; },
                        [](const Cancelled&) -> std::string { return "cancelled"; },
                        [](const TimedOut&) -> std::string { return "timed out"; },
                        [](const Failed& f) -> std::string { return "failed (" + f.code + ")"; },
                    },
                    value);
}

SignInOutcome failed(const AuthError& error) {
  return SignInOutcome{SignInOutcome::Failed{error.failure_code(), error.user_text()}};
}

// The match is exact and lower case, so "Google" or an unknown provider falls back to "the
// provider" in the filled text.
std::string failed_message(std::string_view provider) {
  std::string_view name = "the provider";
  if (provider == "apple") name = "Apple";
  if (provider == "google") name = "Google";
  if (provider == "microsoft") name = "Microsoft";
  return texts::fill(texts::word(texts::SIGN_IN_FAILED), {name});
}

}  // namespace core::auth
