#pragma once
// A signed-in sign-in state against the service double, the runtime's three pools, and waiting for
// a condition with a bound: shared by the link's and the service client's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "app/core/auth/auth.hpp"
#include "app/core/auth/device.hpp"
#include "app/core/auth/http_transport.hpp"
#include "app/core/connection/link.hpp"
#include "app/core/time/time.hpp"
#include "app/core/tls/tls.hpp"
#include "common/encoding/base64.hpp"
#include "testing/memory_secret_store.hpp"
#include "testing/service_double/service_double.hpp"

namespace link_test {

inline std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Polls `pred` every few milliseconds until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

struct Pools {
  boost::asio::thread_pool tasks{2};
  boost::asio::thread_pool http{2};
  boost::asio::thread_pool blocking{4};
  core::connection::Executors executors() {
    return {tasks.get_executor(), http.get_executor(), blocking.get_executor()};
  }
  ~Pools() {
    tasks.join();
    http.join();
    blocking.join();
  }
};

// A sign-in state whose device has a session on `service`.
inline std::shared_ptr<core::auth::Auth> signed_in_auth(tovelo_testing::ServiceDouble& service,
                                                        std::string* token_out = nullptr,
                                                        const std::string& email = "ada@example.com") {
  core::auth::HttpTransport::Options o;
  o.extra_ca_file = service.ca_file();
  auto auth = std::make_shared<core::auth::Auth>(std::make_unique<tovelo_testing::MemorySecretStore>(),
                                                 std::make_unique<core::auth::HttpTransport>(service.base_url(), o));
  auto id = auth->identity();
  EXPECT_TRUE(id);
  auto key = core::auth::signing_key(*id);
  const std::string pub = tovelo_common::encoding::base64_encode(key->public_key);
  const std::int64_t expires = now_ms() + 7LL * 24 * 3600 * 1000;
  const std::string token = service.accounts().add_session(email, id->device_id, pub, expires);
  auto started = auth->start_session(*id, tovelo_common::json::Value{{"user", {{"email", email}}},
                                                                     {"token", token},
                                                                     {"expires_at", core::time::iso8601(expires)}});
  EXPECT_TRUE(started);
  if (token_out) *token_out = token;
  return auth;
}

// Short waits so that tests run fast; the retry pattern is the product's, only scaled.
inline core::connection::ClientConfig fast_config(const tovelo_testing::ServiceDouble& service) {
  core::connection::ClientConfig c;
  c.ws_url = service.ws_url();
  c.app_version = "0.4.4";
  c.answer_timeout = std::chrono::milliseconds(1500);
  c.first_retry_delay = std::chrono::milliseconds(40);
  c.retry_cap = std::chrono::milliseconds(400);
  c.idle_timeout = std::chrono::seconds(20);
  if (!service.ca_file().empty()) {
    auto tls = core::tls::client_context(service.ca_file());
    EXPECT_TRUE(tls);
    if (tls) c.tls = *tls;
  }
  return c;
}

}  // namespace link_test
