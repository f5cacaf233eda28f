/*
 * Turns the sign-in item into JSON text and back. Writing uses a fixed key order; reading pulls
 * one token at a time through small helpers that look at a value's kind before consuming it, so a
 * type fault is reported by kind and not by content. The two directions share no state, and a
 * fault raised inside the reader callback comes out as the ReadError of read_item.
 */
#include "app/core/auth/stored.hpp"

#include "common/json/writer.hpp"

namespace core::auth {

namespace json = tovelo_common::json;

std::string write_item(const StoredAuth& item) {
  std::string out;
  json::ObjectWriter w(out);
  w.field("device_id", item.device_id);
  w.field("secret_key", item.secret_key);
  if (item.session) {
    std::string& s = w.key("session");
    json::ObjectWriter sw(s);
    sw.field("email", item.session->email);
    sw.field("token", item.session->token);
    sw.field("expires_at", item.session->expires_at);
    sw.end();
  } else {
    // Without a session the key is still written, as "session":null, which read_item takes back as
    // no session.
    w.null_field("session");
  }
  w.end();
  return out;
}

namespace {

// Type faults name the value by its kind alone: nothing of this item may reach a log line.
std::string text_field(json::Reader& r) {
  const json::Token t = r.peek();
  // End and Invalid pass this check so that read_string meets the cut-off or malformed text
  // itself.
  if (t != json::Token::String && t != json::Token::End && t != json::Token::Invalid) {
    r.fail("invalid type: " + std::string(json::kind_of(t)) + ", expected a string");
  }
  return r.read_string();
}

void expect_object(json::Reader& r, std::string_view expected) {
  const json::Token t = r.peek();
  if (t != json::Token::Object && t != json::Token::End && t != json::Token::Invalid) {
    r.fail("invalid type: " + std::string(json::kind_of(t)) + ", expected " + std::string(expected));
  }
  r.begin_object(expected);
}

Session read_session(json::Reader& r) {
  expect_object(r, "a session");
  json::ObjectFields f(r, {"email", "token", "expires_at"});
  Session s;
  while (auto key = r.next_key()) {
    if (!f.take(*key)) {
      r.skip_value();
    } else if (*key == "email") {
      s.email = text_field(r);
    } else if (*key == "token") {
      s.token = text_field(r);
    } else {
      s.expires_at = text_field(r);
    }
  }
  // Once a session object is present all three keys must be there, so no half-filled session is
  // returned.
  f.require({"email", "token", "expires_at"});
  return s;
}

}  // namespace

std::expected<StoredAuth, json::ReadError> read_item(std::string_view text) {
  return json::read(text, [](json::Reader& r) {
    expect_object(r, "a sign-in item");
    json::ObjectFields f(r, {"device_id", "secret_key", "session"});
    StoredAuth item;
    while (auto key = r.next_key()) {
      if (!f.take(*key)) {
        r.skip_value();
      } else if (*key == "device_id") {
        item.device_id = text_field(r);
      } else if (*key == "secret_key") {
        item.secret_key = text_field(r);
      } else if (!r.take_null()) {
        // Reached only for a value other than null; take_null has consumed a null and the session
        // stays empty.
        item.session = read_session(r);
      }
    }
    // session is not listed, so an item without that key still reads.
    f.require({"device_id", "secret_key"});
    return item;
  });
}

}  // namespace core::auth
