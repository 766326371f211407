// A small HTTP client over libcurl: one easy handle per request, run on the
// runtime's blocking pool. Redirects are followed and the final address is
// reported; the body comes back as bytes, or as text decoded by the charset
// the response declares (UTF-8 when none).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/result.hpp"

namespace lk::http {

struct Request {
  std::string url;                                          // full address, without the query pairs
  std::vector<std::pair<std::string, std::string>> query;   // form-encoded and appended
  std::vector<std::pair<std::string, std::string>> headers; // extra request headers
  std::string user_agent;                                   // empty: libcurl's none
  std::optional<std::chrono::milliseconds> total_timeout;   // whole request, when a caller asks for one
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Abort when fewer than 1 byte/s arrives for this long (a stalled transfer);
  // zero disables the check.
  std::chrono::seconds stall_timeout{60};
  std::optional<std::string> ca_file;  // an extra CA bundle to trust besides the system's
  std::size_t max_redirects = 10;
  // Every connection goes through this proxy ("http://", "https://",
  // "socks4://", "socks4a://", "socks5://", "socks5h://", user and password
  // allowed); nothing: straight to the server.
  std::optional<std::string> proxy;
  // Streams the body to this sink instead of keeping it (large downloads);
  // return false to abort. Only a final 2xx body is streamed: the body of an
  // error status is kept in Response::body instead, so a sink never receives
  // an error page.
  std::function<bool(const char* data, std::size_t size)> body_sink;
  // Checked while the transfer runs; once it reads true the request is
  // abandoned (cancellation of the task that waits for it).
  std::shared_ptr<const std::atomic<bool>> abort_flag;
};

struct Response {
  long status = 0;             // e.g. 200
  std::string reason;          // e.g. "OK" (may be empty with HTTP/2)
  std::string final_url;       // after redirects
  std::string content_type;    // the Content-Type header, as sent
  std::string body;            // raw bytes (empty when body_sink was used)
  // Set only by fetch_partial: the transfer failed after the status line and
  // headers had arrived (the body is then incomplete); the client's error text.
  std::optional<std::string> body_error;

  bool success() const { return status >= 200 && status < 300; }
  // The body decoded from the declared charset to UTF-8 (invalid bytes replaced).
  std::string text() const;
  // "200 OK", "404 Not Found", "500 Internal Server Error": the canonical
  // reason phrase when the code has one, else the server's.
  std::string status_line() const;
};

// Blocking; run it on the blocking pool. Fails (with curl's error text) only
// when no response was received: connection refused, time-out, TLS failure,
// too many redirects. An HTTP error status is a Response, not a failure.
Result<Response> fetch(const Request& request);

// The same, awaited from a task. Cancelling the awaiting task abandons the
// transfer.
boost::asio::awaitable<Result<Response>> fetch_async(boost::asio::thread_pool& pool, Request request);

// Like fetch, but when the transfer breaks after the response's status line
// and headers arrived, the response is still returned, with `body_error` set,
// so a caller can tell "no answer" from "the body could not be read".
Result<Response> fetch_partial(const Request& request);
boost::asio::awaitable<Result<Response>> fetch_partial_async(boost::asio::thread_pool& pool, Request request);

// The canonical reason phrase of a status code ("Not Found"); empty if unknown.
std::string_view canonical_reason(long status);

// application/x-www-form-urlencoded encoding of one value ("a b" -> "a+b").
std::string form_encode(std::string_view value);

// Decodes `bytes` from `charset` (as named in a Content-Type) to UTF-8.
std::string decode_charset(std::string_view bytes, std::string_view charset);

// The charset parameter of a Content-Type value, lower-cased; empty if none.
std::string charset_of(std::string_view content_type);

}  // namespace lk::http
