/*
 * Keeps bodies and faults in two maps keyed by request path, both under mu_, and joins them into
 * one answer in handle. Faults change a copy of the body, so the stored bytes are whole again once
 * the fault is cleared.
 */
#include "testing/service_double/update_api.hpp"

namespace tovelo_testing {

void UpdateApi::put(const std::string& path, std::string body, std::string content_type) {
  std::lock_guard lock(mu_);
  bodies_[path] = Body{std::move(body), std::move(content_type)};
}

void UpdateApi::put_json(const std::string& path, const nlohmann::json& body) {
  // put takes mu_ itself; locking here as well would deadlock, since the mutex is not recursive.
  put(path, body.dump(), "application/json");
}

void UpdateApi::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  // A fault on the path stays in place, so without a redirect or status it then answers 404.
  bodies_.erase(path);
}

void UpdateApi::fault(const std::string& path, Fault f) {
  std::lock_guard lock(mu_);
  faults_[path] = std::move(f);
}

void UpdateApi::clear_faults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<HttpReply> UpdateApi::handle(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  const bool empty_route = request.path == UI_FEED || request.path.starts_with(RELEASES_PREFIX);
  auto found = bodies_.find(request.path);
  auto fault = faults_.find(request.path);
  if (found == bodies_.end() && fault == faults_.end()) {
    if (empty_route) return HttpReply::empty(204);
    return std::nullopt;
  }
  if (fault != faults_.end()) {
    const Fault& f = fault->second;
    // A redirect wins over a status, and a status wins over changes to the body.
    if (!f.redirect.empty()) {
      HttpReply r = HttpReply::empty(302);
      r.headers.emplace_back("Location", f.redirect);
      return r;
    }
    if (f.status != 0) return HttpReply::text(f.status, "fault", "text/plain");
    if (found == bodies_.end()) return HttpReply::empty(404);
    std::string bytes = found->second.bytes;
    // The order matters: "abc" with truncate and one extra byte becomes "abx", the same length
    // with other content. The flip then toggles the lowest bit of the first byte, 'a' (0x61) to
    // 0x60.
    if (f.truncate && !bytes.empty()) bytes.pop_back();
    bytes.append(f.extra_bytes, 'x');
    if (f.flip && !bytes.empty()) bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
    return HttpReply::text(200, std::move(bytes), found->second.content_type);
  }
  return HttpReply::text(200, found->second.bytes, found->second.content_type);
}

}  // namespace tovelo_testing
