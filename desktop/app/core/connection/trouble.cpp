#include "app/core/connection/trouble.hpp"

#include <cerrno>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/error.hpp>
#include <fmt/format.h>

namespace core::connection {

using session::TroubleKind;

std::pair<TroubleKind, std::string> classify(const ConnectError& error) {
  if (error.http_status) {
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(*error.http_status));
    return {TroubleKind::rejected, fmt::format("the server answered HTTP {} {}", *error.http_status,
                                               std::string_view(reason.data(), reason.size()))};
  }
  const auto& ec = error.code;
  std::string detail = error.text ? *error.text : ec.message();
  if (!ec) return {TroubleKind::rejected, detail};
  if (ec == boost::asio::ssl::error::stream_truncated) return {TroubleKind::dropped, detail};
  if (ec.category() == boost::asio::error::get_ssl_category() ||
      ec.category() == boost::asio::ssl::error::get_stream_category())
    return {TroubleKind::tls, detail};
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category() ||
      ec == boost::asio::error::eof) {
    if (ec == boost::asio::error::eof) return {TroubleKind::dropped, detail};
    switch (ec.value()) {
      case ENOENT: return {TroubleKind::tls, detail};
      case ECONNREFUSED: return {TroubleKind::refused, detail};
      case ECONNRESET:
      case ECONNABORTED:
      case EPIPE: return {TroubleKind::dropped, detail};
      case EILSEQ:
      case EBADMSG: return {TroubleKind::tls, detail};
      case ETIMEDOUT: return {TroubleKind::timeout, detail};
      default: return {TroubleKind::unreachable, detail};
    }
  }
  if (ec.category() == boost::asio::error::get_misc_category()) {
    if (ec == boost::asio::error::eof) return {TroubleKind::dropped, detail};
    return {TroubleKind::unreachable, detail};
  }
  if (ec.category() == boost::asio::error::get_netdb_category() ||
      ec.category() == boost::asio::error::get_addrinfo_category())
    return {TroubleKind::unreachable, detail};
  // Every other WebSocket or HTTP failure: protocol faults, size limits, bad addresses.
  return {TroubleKind::rejected, detail};
}

std::pair<TroubleKind, std::string> token_trouble(const auth::AuthError& error) {
  if (error.is<auth::AuthError::Network>()) {
    const bool timed_out = error.as<auth::AuthError::Network>().reason == auth::TIMED_OUT;
    return {timed_out ? TroubleKind::timeout : TroubleKind::unreachable, error.user_text()};
  }
  return {TroubleKind::token, error.user_text()};
}

std::string panic_message(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
  }
  return "an unknown panic";
}

std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace core::connection
