#include "app/core/auth/http_transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unicode/ucnv.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/core/auth/ascii.hpp"
#include "app/core/auth/texts.hpp"
#include "common/json/writer.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace core::auth {

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovelo_common::log::get("tovelo_desktop_lib::core::auth");
  return l;
}

// A header value that HTTP carries as it is: no line breaks or other control characters.
bool header_safe(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// Anything short of the whole chunk makes curl end the exchange with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* received = static_cast<std::string*>(out);
  if (received->size() + size * n > MAX_ANSWER_BYTES) return 0;
  received->append(data, size * n);
  return size * n;
}

CURLcode add_trust(CURL* curl, void* ssl_ctx, void* pem) {
  return static_cast<CURLcode>(add_pem_trust(curl, ssl_ctx, pem));
}

// The charset parameter of a Content-Type value, lower-cased; empty when none is named.
std::string charset_of(std::string_view content_type) {
  const std::string ct = ascii_lower(content_type);
  const std::size_t at = ct.find("charset=");
  if (at == std::string::npos) return {};
  std::string v = ct.substr(at + 8);
  v = v.substr(0, v.find(';'));
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

std::optional<std::string> to_utf8(const std::string& bytes, const std::string& charset) {
  // A stray invalid byte must not hide the service's message behind a null body.
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return tovelo_common::text::lossy_utf8(bytes);
  if (bytes.empty()) return bytes;
  UErrorCode status = U_ZERO_ERROR;
  std::string out(bytes.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                 bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The address as it may be logged: whatever stands before an "@" in its authority (user name and
// password) is replaced, also in a text that does not parse as a URL.
std::string without_user_info(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  const std::size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + "***" + std::string(address.substr(start + at));
}

std::optional<Scheme> acceptable_scheme(std::string_view address) {
  auto parsed = boost::urls::parse_absolute_uri(address);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  const std::string scheme = ascii_lower(parsed->scheme());
  if (scheme == "https") return Scheme::Https;
  if (scheme == "http" && is_loopback(*parsed)) return Scheme::Http;
  return std::nullopt;
}

bool is_loopback(const boost::urls::url_view& u) {
  // "http://127.0.0.1.example.com" parses as host 127.0.0.1 and path ".example.com", while
  // libcurl connects to the whole name: a path right after the host must begin with "/".
  if (!u.encoded_path().empty() && !u.encoded_path().starts_with('/')) return false;
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4: return u.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return u.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return ascii_lower(u.encoded_host()) == "localhost";
    default: return false;
  }
}

std::string service_base(std::optional<std::string_view> configured) {
  if (!configured) return std::string(BUILT_IN_BASE);
  if (!acceptable_scheme(*configured)) {
    logger()->warn(
        "refusing the server address {}: it must be an https address, or http to this computer only; using {}",
        without_user_info(*configured), BUILT_IN_BASE);
    return std::string(BUILT_IN_BASE);
  }
  return std::string(*configured);
}

std::string transport_error(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT: return std::string(TIMED_OUT);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return std::string(NO_CONNECTION);
    default: return std::string(REQUEST_FAILED);
  }
}

// Easy handles kept between exchanges: each keeps its connections, name look-ups and TLS
// sessions, so a later request to the service reuses them.
struct HttpTransport::Pool {
  std::mutex mu;
  std::vector<CURL*> idle;
  std::string extra_pem;
  static constexpr std::size_t KEEP = 8;

  CURL* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard lock(mu);
    if (idle.size() < KEEP) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

HttpTransport::HttpTransport(std::string_view base) : HttpTransport(base, Options{}) {}

HttpTransport::HttpTransport(std::string_view base, Options options)
    : base_(service_base(base)),
      // The built-in address is https, so a base that passed `service_base` always has a scheme.
      scheme_(acceptable_scheme(base_).value_or(Scheme::Https)),
      options_(std::move(options)),
      pool_(std::make_unique<Pool>()) {
  global_init();
  // curl reads 0 as "no limit"; every exchange has one.
  if (options_.timeout.count() <= 0) options_.timeout = Options{}.timeout;
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
  if (options_.extra_ca_file) {
    std::ifstream f(*options_.extra_ca_file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    pool_->extra_pem = s.str();
  }
}

HttpTransport::~HttpTransport() = default;

std::expected<Answer, AuthError> HttpTransport::send(const Request& request) {
  auto failed = [](std::string_view reason) { return std::unexpected(AuthError::network(std::string(reason))); };
  const std::string language = texts::language();
  if ((request.token && !header_safe(*request.token)) || !header_safe(language) || !header_safe(request.path)) {
    return failed(REQUEST_FAILED);
  }
  CURL* h = pool_->take();
  if (!h) return failed(REQUEST_FAILED);
  struct Give {
    Pool& pool;
    CURL* h;
    curl_slist* headers = nullptr;
    ~Give() {
      curl_slist_free_all(headers);
      pool.give(h);
    }
  } give{*pool_, h};

  const std::string url = base_ + "/api" + request.path;
  std::string body_text;
  if (request.body) body_text = tovelo_common::json::to_compact(*request.body);
  std::string received;

  auto add = [&](const std::string& line) { give.headers = curl_slist_append(give.headers, line.c_str()); };
  add("Accept-Language: " + language);
  // Without a body there is no Content-Type; curl would otherwise add a form type to a POST.
  add(request.body ? "Content-Type: application/json" : "Content-Type:");
  add("Expect:");
  if (request.token) add("Authorization: Bearer " + *request.token);

  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // curl may only speak the scheme the base address was accepted with: never plain http to a host
  // that is not this computer, whatever curl makes of the URL.
  const char* protocols = scheme_ == Scheme::Http ? "http" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT.data());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!pool_->extra_pem.empty()) {
    // The added authority must not stay in a store that other transports share.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &add_trust);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &pool_->extra_pem);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, give.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  switch (request.method) {
    case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case Method::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_text.c_str());
      break;
    case Method::Delete:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      if (request.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body_text.c_str());
      }
      break;
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return failed(transport_error(rc));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  auto text = to_utf8(received, charset_of(content_type ? content_type : ""));
  if (!text) return failed(REQUEST_FAILED);

  Answer answer;
  answer.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  if (auto v = tovelo_common::json::read_value(*text)) answer.body = std::move(*v);
  return answer;
}

int add_pem_trust(void*, void* ssl_ctx, void* pem) {
  const auto* text = static_cast<const std::string*>(pem);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  ERR_clear_error();
  BIO_free(bio);
  return CURLE_OK;
}

}  // namespace core::auth
