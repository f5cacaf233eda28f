#pragma once
// The HTTP client options of download tests against the plain-HTTP double on this computer.

#include <chrono>

#include "app/core/http/http_get.hpp"

namespace download_test {

inline core::http::Options loopback_options() {
  core::http::Options o;
  o.timeout = std::chrono::seconds(20);
  o.allow_loopback_http = true;
  return o;
}

}  // namespace download_test
