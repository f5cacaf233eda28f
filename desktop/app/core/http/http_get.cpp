/*
 * Fetches a URL with libcurl, following redirects itself so that url_allowed judges every address
 * before a request goes out. CurlGet::get makes one curl handle per hop under a deadline shared by
 * all hops, while collect gathers the body and stops it at the cap. Any final status comes back as
 * a Response; fetch_limited on top of it accepts 2xx alone and turns the other results into texts.
 */
#include "app/core/http/http_get.hpp"

#include <curl/curl.h>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "app/core/auth/http_transport.hpp"

namespace core::http {

namespace {

// Hops count from 0, so up to six requests are made: the first one and five redirects. A further
// redirect is an error.
constexpr int max_redirects = 5;

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool over = false;
};

// Returning fewer bytes than were offered makes libcurl abort with a write error; the over flag
// lets get() tell that from a real failure. With a limit of 10 and 8 bytes held, a chunk of 2 is
// taken and a chunk of 3 ends the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* sink = static_cast<Sink*>(out);
  if (sink->body.size() + size * n > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer at once
  }
  sink->body.append(data, size * n);
  return size * n;
}

CURLcode add_trust(CURL* curl, void* ssl_ctx, void* pem) {
  return static_cast<CURLcode>(core::auth::add_pem_trust(curl, ssl_ctx, pem));
}

class CurlGet final : public HttpGet {
 public:
  explicit CurlGet(Options options) : options_(std::move(options)) {
    static std::once_flag once;
    // libcurl's global setup must come before the first handle; the static flag makes it run once
    // for all CurlGet objects, also when several threads create them.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (options_.extra_ca_file) {
      std::ifstream f(*options_.extra_ca_file, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      // Read once here, so later changes to the file do not reach this client.
      extra_pem_ = ss.str();
    }
  }

  std::expected<Response, GetError> get(const std::string& first_url, std::size_t limit) override {
    // One deadline covers all hops: with a 60 s timeout and a first hop of 20 s, the second gets
    // at most 40 s.
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::string url = first_url;
    for (int hop = 0;; ++hop) {
      if (!url_allowed(url, options_.allow_loopback_http)) {
        return std::unexpected(GetError{GetError::Kind::Transport,
                                        fmt::format("{}: only https addresses are fetched", url)});
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Must be caught before the timeout is set, because libcurl takes a CURLOPT_TIMEOUT_MS of 0
      // as no time limit at all.
      if (left.count() <= 0) {
        return std::unexpected(GetError{GetError::Kind::Transport,
                                        fmt::format("error sending request for url ({}): operation timed out", url)});
      }
      // A new sink for each hop keeps a redirect's body out of the final answer and out of its
      // size count.
      Sink sink;
      sink.limit = limit;
      std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
      if (!h) return std::unexpected(GetError{GetError::Kind::Transport, "the HTTP client could not be built"});
      curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
      // Redirects are followed here, each one checked first.
      curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
      // Keeps libcurl from using signals for its timeouts, which would disturb a program with
      // several threads.
      curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl_easy_setopt(h.get(), CURLOPT_USERAGENT, options_.user_agent.c_str());
      curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
      // A stated length above the cap is refused before the body comes.
      curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
      if (!extra_pem_.empty()) {
        curl_easy_setopt(h.get(), CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_FUNCTION, &add_trust);
        // libcurl keeps just this pointer and passes it to add_trust during the handshake, so
        // extra_pem_ must stay unchanged while the transfer runs.
        curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_DATA, &extra_pem_);
      }
      curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
      const CURLcode rc = curl_easy_perform(h.get());
      long status = 0;
      curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
      // The cap shows up in two ways: collect counted too many bytes, or libcurl refused a stated
      // length.
      const bool over = sink.over || rc == CURLE_FILESIZE_EXCEEDED;
      // A refusal or a redirect is told by its status, whatever its body's size.
      if (over && status >= 200 && status <= 299) return std::unexpected(GetError{GetError::Kind::TooLarge, {}});
      // An oversized body outside 2xx is let through here: a 404 with a huge page still returns as
      // a 404, its body cut short.
      if (rc != CURLE_OK && !over) {
        return std::unexpected(GetError{GetError::Kind::Transport, fmt::format("error sending request for url ({}): {}",
                                                                               url, curl_easy_strerror(rc))});
      }
      char* location = nullptr;
      // libcurl gives the redirect target as an absolute URL, with a relative Location already
      // resolved. The text belongs to the handle, so it is copied into url before the handle goes
      // at the end of this hop.
      curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &location);
      // A 3xx without a target, such as 304, is returned as an ordinary answer.
      if (status >= 300 && status < 400 && location) {
        if (hop == max_redirects) {
          return std::unexpected(
              GetError{GetError::Kind::Transport, fmt::format("error following redirect for url ({}): too many redirects", first_url)});
        }
        url = location;
        continue;
      }
      return Response{status, std::move(sink.body)};
    }
  }

 private:
  Options options_;
  std::string extra_pem_;
};

}  // namespace

// The parser takes absolute URIs only, so a relative address, or one with a "#" fragment, is
// refused.
bool url_allowed(std::string_view url, bool allow_loopback_http) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u || u->host().empty()) return false;
  if (u->scheme() == "https") return true;
  return allow_loopback_http && u->scheme() == "http" && core::auth::is_loopback(*u);
}

Options options_for(std::string_view base) {
  Options o;
  o.allow_loopback_http = core::auth::acceptable_scheme(base) == core::auth::Scheme::Http;
  return o;
}

std::string status_text(long status) {
  static constexpr std::array<std::pair<long, std::string_view>, 24> reasons{{
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"},
      {413, "Payload Too Large"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  }};
  for (const auto& [code, reason] : reasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

// A non-2xx status is an error here, though get() counts it as a success; the body of such an
// answer is dropped.
std::expected<std::string, std::string> fetch_limited(HttpGet& client, const std::string& url, std::size_t limit) {
  auto r = client.get(url, limit);
  if (!r) {
    if (r.error().kind == GetError::Kind::TooLarge) return std::unexpected(fmt::format("{}: too large", url));
    return std::unexpected(r.error().text);
  }
  if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("{}: status {}", url, status_text(r->status)));
  return std::move(r->body);
}

std::unique_ptr<HttpGet> make_curl_get(Options options) { return std::make_unique<CurlGet>(std::move(options)); }

}  // namespace core::http
