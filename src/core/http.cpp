/*
 * Performs HTTP requests with libcurl's blocking easy interface and converts what comes back.
 * Every fetch variant ends in one function that configures a fresh handle, lets curl's callbacks
 * fill a per-request state while the transfer blocks, and then turns that state into a response or
 * an error text. The awaitable variants run the same function on a thread pool and resume the
 * caller on its own executor, with an atomic flag carrying cancellation across threads. The
 * remaining helpers encode query values and turn body bytes into UTF-8 using the charset found in
 * the content type.
 */
#include "core/http.hpp"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace lk::http {
namespace {

namespace asio = boost::asio;

// The system's CA bundle, which an extra CA file is added to rather than
// replacing it.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

void global_init() {
  // Concurrent first requests wait here until one thread has finished initialising curl; later
  // calls pass straight through.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the three curl callbacks and the function that starts the transfer. curl invokes
// them on the thread inside curl_easy_perform, so the plain fields need no lock; only the abort
// flags are touched from elsewhere.
struct Transfer {
  const Request* request = nullptr;
  const std::atomic<bool>* abort = nullptr;
  long status = 0;
  std::string reason;
  std::string content_type;
  std::string body;
  bool headers_done = false;  // the final response's header block ended
  bool sink_failed = false;
  // Progress watch: the byte counts last seen and when they last moved.
  curl_off_t last_down = -1, last_up = -1;
  std::chrono::steady_clock::time_point last_move{};
  bool stalled = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // curl delivers one complete header line per call, without a terminating zero, and treats any
  // return value other than this length as an error.
  const std::size_t len = size * n;
  std::string_view line(data, len);
  std::string_view bare = trim_ascii(line);
  if (bare.rfind("HTTP/", 0) == 0) {
    // A new response begins (after a redirect or an interim 1xx).
    t->status = 0;
    t->reason.clear();
    t->content_type.clear();
    t->headers_done = false;
    // "HTTP/1.1 404 Not Found" gives the code "404" and the reason "Not Found". "HTTP/2 200" has
    // no second space, so the code runs to the end and the reason stays empty.
    auto sp = bare.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = bare.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      long v = 0;
      for (char c : code) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
      }
      t->status = v;
      if (sp2 != std::string_view::npos) t->reason = std::string(trim_ascii(rest.substr(sp2 + 1)));
    }
  } else if (bare.empty()) {
    t->headers_done = true;
  } else if (auto colon = bare.find(':'); colon != std::string_view::npos) {
    if (ascii_lower(trim_ascii(bare.substr(0, colon))) == "content-type") {
      // If the header is repeated within one response, the last value wins; a redirect's value was
      // cleared when the next status line arrived.
      t->content_type = std::string(trim_ascii(bare.substr(colon + 1)));
    }
  }
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const auto& sink = t->request->body_sink;
  // Status lines arrive before body bytes, so the status already belongs to the response being
  // read. Other statuses fall through and their body is collected in memory.
  if (sink && t->status >= 200 && t->status < 300) {
    if (!sink(data, len)) {
      // curl would report only a generic write error, so the flag lets the caller name the
      // receiver as the cause.
      t->sink_failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  t->body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // Two flags can end a transfer: the one owned by the awaiting task and the one supplied in the
  // request. A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK.
  if (t->abort != nullptr && t->abort->load()) return 1;
  if (t->request->abort_flag && t->request->abort_flag->load()) return 1;
  // A stall is a stretch with no byte moving either way. curl's own
  // low-speed check averages over several seconds, so a burst followed by
  // silence would outlive the limit; this one counts from the last byte.
  const auto now = std::chrono::steady_clock::now();
  // The counters start at -1, so the first call always counts as movement and restarts the clock.
  // Comparing for inequality also accepts counters that drop back, as they can when a redirect
  // starts another transfer.
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_move = now;
  } else if (t->request->stall_timeout.count() > 0 && now - t->last_move >= t->request->stall_timeout) {
    // Set before aborting, because a stall and a cancellation give the same curl result code.
    // Waiting for a silent server counts too, since no byte moves meanwhile.
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Appends the encoded pairs to whatever query the address already has. For "/p?a=1#x" and the pair
// b, "c d", the fragment "#x" is set aside, the separator becomes '&', and the result is
// "/p?a=1&b=c+d#x".
std::string build_url(const Request& r) {
  if (r.query.empty()) return r.url;
  std::string url = r.url;
  // A fragment never reaches the server; the query goes before it.
  std::string fragment;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  // An address already ending in a separator needs none before the first pair; the zero character
  // marks that, and later pairs get '&'.
  if (!url.empty() && (url.back() == '?' || url.back() == '&')) sep = '\0';
  for (const auto& [k, v] : r.query) {
    if (sep != '\0') url.push_back(sep);
    url += form_encode(k);
    url.push_back('=');
    url += form_encode(v);
    sep = '&';
  }
  return url + fragment;
}

// The system bundle followed by the extra file, so both are trusted.
Result<std::string> ca_bundle(const std::string& extra) {
  auto added = read_file(extra);
  // An unreadable extra file fails the request, while an unreadable system bundle is tolerated and
  // leaves the extra certificates alone in the result.
  if (!added) return added.error().context("Could not read CA file " + extra);
  std::string bundle;
  if (auto system = read_file(kSystemCaBundle)) bundle = std::move(*system);
  // Without a line break, the last END line of one bundle and the first BEGIN line of the next
  // would run together and spoil the PEM text.
  if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
  bundle += *added;
  return bundle;
}

// Releases the handle and its header list on every return path. curl keeps only a pointer to the
// list, so the list has to live until the transfer is over.
struct EasyHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

// Runs one transfer to its end on the calling thread. `abort` may be null, and `partial` decides
// whether a transfer that broke after the headers yields a response or an error.
Result<Response> perform(const Request& request, const std::atomic<bool>* abort, bool partial) {
  global_init();
  EasyHandle easy;
  if (easy.h == nullptr) return make_error("Could not create an HTTP client");
  CURL* h = easy.h;

  std::string ca;
  // An empty CA path means the same as none and leaves curl's default certificates in force.
  if (request.ca_file && !request.ca_file->empty()) {
    auto bundle = ca_bundle(*request.ca_file);
    if (!bundle) return bundle.error();
    ca = std::move(*bundle);
  }

  Transfer t;
  t.request = &request;
  t.abort = abort;
  // Starts the stall clock now, not at the epoch.
  t.last_move = std::chrono::steady_clock::now();
  // curl writes its detailed message here during the transfer, so the buffer must outlive the
  // call; it starts empty so that a missing message can be recognised.
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string url = build_url(request);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for time-outs, which is unsuitable when requests run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects get the same restriction, so a server cannot send the client to a scheme such as
  // file.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    // A backstop behind the progress watch below, which is the one that
    // normally ends a stalled transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With a 60-second stall limit the backstop is 65 seconds, which gives the progress callback
    // time to act first.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()) + 5);
  }
  if (request.total_timeout) {
    // curl reads 0 as "no limit"; a zero limit given by a caller means "now".
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  }
  if (request.proxy) curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  for (const auto& [k, v] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    // curl copies the text of each line, so the local string may go at the end of the iteration.
    easy.headers = curl_slist_append(easy.headers, line.c_str());
  }
  if (easy.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  if (!ca.empty()) {
    // The blob is copied by curl and replaces its default CA file, which is why the system bundle
    // was merged in beforehand.
    curl_blob blob{ca.data(), ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The progress callback watches for stalls and for the abort flags.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(h);

  Response resp;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // Falls back to the status parsed from the header line when curl has no code to report.
  resp.status = code != 0 ? code : t.status;
  resp.reason = std::move(t.reason);
  resp.content_type = std::move(t.content_type);
  resp.body = std::move(t.body);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    resp.final_url = effective;
  } else {
    resp.final_url = url;
  }

  if (rc == CURLE_OK) return resp;

  std::string text;
  const std::string stall_text =
      "The transfer stalled: no data for " + std::to_string(request.stall_timeout.count()) + " seconds";
  // The order of these tests picks the most specific text. Both kinds of callback abort share a
  // result code, so the stall flag is looked at first and what remains is a cancellation.
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.stalled) {
    text = stall_text;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    text = "Request cancelled";
  } else if (t.sink_failed) {
    text = "The download was stopped by its receiver";
  } else if (rc == CURLE_OPERATION_TIMEDOUT && request.stall_timeout.count() > 0 && errbuf[0] != '\0' &&
             std::string_view(errbuf).find("too slow") != std::string_view::npos) {
    // curl uses one code for the total time limit and for its low-speed limit; only the message
    // tells them apart, and the latter is worded like a stall found by the callback.
    text = stall_text;
  } else {
    text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  // A response had begun when its final header block arrived.
  if (partial && t.headers_done && resp.status >= 200) {
    // Interim 1xx responses also end a header block, so the status must be at least 200 before the
    // reply counts as begun. The body received so far stays in the response.
    resp.body_error = std::move(text);
    return resp;
  }
  return make_error(std::move(text));
}

// Runs one request on the pool; cancelling the awaiting task raises the
// request's abort flag, and curl gives up at its next progress call.
//
// The initiation lambda holds only a pointer into this frame: g++ 12 may
// destroy the temporaries of a co_await expression twice, which is harmless
// only for objects without a destructor of their own.
asio::awaitable<Result<Response>> run_on_pool(asio::thread_pool& pool, Request request, bool partial) {
  struct Job {
    asio::thread_pool* pool;
    // The flag, result and request are shared because the pool's work holds its own references and
    // does not depend on this frame to keep them alive.
    std::shared_ptr<std::atomic<bool>> flag;
    std::shared_ptr<std::optional<Result<Response>>> holder;
    std::shared_ptr<Request> req;
    bool partial;
  };
  Job job{&pool, std::make_shared<std::atomic<bool>>(false), std::make_shared<std::optional<Result<Response>>>(),
          std::make_shared<Request>(std::move(request)), partial};
  Job* jp = &job;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [jp](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // Cancelling only raises the flag. The coroutine still resumes through the normal path,
          // after the transfer has noticed the flag and returned.
          slot.assign([flag = jp->flag](asio::cancellation_type) { flag->store(true); });
        }
        asio::post(*jp->pool, [flag = jp->flag, holder = jp->holder, req = jp->req, partial = jp->partial,
                               handler = std::move(handler)]() mutable {
          // The result is stored before the completion is posted, so it is in place when the
          // coroutine reads it.
          holder->emplace(perform(*req, flag.get(), partial));
          auto ex = asio::get_associated_executor(handler);
          // The handler must resume the coroutine on its own executor, not on the pool thread that
          // ran the transfer.
          asio::post(ex, [handler = std::move(handler)]() mutable {
            auto s = asio::get_associated_cancellation_slot(handler);
            // Drops the cancellation callback before resuming, since the operation it belonged to
            // is over.
            if (s.is_connected()) s.clear();
            std::move(handler)();
          });
        });
      },
      asio::use_awaitable);
  // The first dereference goes through the shared pointer and the second through the optional,
  // which the pool's work has filled by now.
  co_return std::move(**job.holder);
}

// Trims and lower-cases a label and folds the Latin-1 family into one name: " Latin1 " becomes
// "WINDOWS-1252". Other labels pass through in lower case, the form the later comparisons expect.
std::string normalise_charset(std::string_view charset) {
  std::string c = ascii_lower(trim_ascii(charset));
  // Labels that browsers read as windows-1252 (a superset of Latin-1).
  static constexpr std::array<std::string_view, 8> kLatin = {
      "iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii", "iso_8859-1", "cp1252"};
  for (auto l : kLatin) {
    if (c == l) return "WINDOWS-1252";
  }
  return c;
}

}  // namespace

std::string_view canonical_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    // Empty tells the status line to use the server's own phrase.
    default: return {};
  }
}

std::string Response::text() const { return decode_charset(body, charset_of(content_type)); }

std::string Response::status_line() const {
  std::string out = std::to_string(status);
  std::string_view r = canonical_reason(status);
  // An unlisted code such as 299 with the server reason "Odd" gives "299 Odd"; with no reason
  // either, just "299" without a trailing space.
  if (r.empty()) r = reason;
  if (!r.empty()) {
    out.push_back(' ');
    out.append(r);
  }
  return out;
}

// The null pointer means only that no task flag exists; an abort flag inside the request is still
// checked.
Result<Response> fetch(const Request& request) { return perform(request, nullptr, false); }

Result<Response> fetch_partial(const Request& request) { return perform(request, nullptr, true); }

asio::awaitable<Result<Response>> fetch_async(asio::thread_pool& pool, Request request) {
  return run_on_pool(pool, std::move(request), false);
}

asio::awaitable<Result<Response>> fetch_partial_async(asio::thread_pool& pool, Request request) {
  return run_on_pool(pool, std::move(request), true);
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Working on unsigned bytes keeps values above 127 valid for isalnum and for the table index.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high half of the byte comes first: '/' is 0x2F, so indexes 2 and 15 give "%2F".
      // Multi-byte UTF-8 characters are escaped byte by byte.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Walks the parameters and returns the first one named charset. For a value like text/html;
// Charset="UTF-8" the name is lower-cased, the quotes are dropped and the result is "utf-8".
std::string charset_of(std::string_view content_type) {
  // Parameters follow the media type, each after a ';'; a value may be a
  // quoted string with backslash escapes.
  std::size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past ';'
    std::size_t name_end = i;
    while (name_end < content_type.size() && content_type[name_end] != '=' && content_type[name_end] != ';') ++name_end;
    std::string name = ascii_lower(trim_ascii(content_type.substr(i, name_end - i)));
    if (name_end >= content_type.size() || content_type[name_end] == ';') {
      // A parameter without '=' is skipped; the index lands on the next ';' or ends the loop.
      i = name_end < content_type.size() ? name_end : std::string_view::npos;
      continue;
    }
    std::size_t v = name_end + 1;
    while (v < content_type.size() && (content_type[v] == ' ' || content_type[v] == '\t')) ++v;
    std::string value;
    if (v < content_type.size() && content_type[v] == '"') {
      ++v;
      while (v < content_type.size() && content_type[v] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (content_type[v] == '\\' && v + 1 < content_type.size()) ++v;
        value.push_back(content_type[v++]);
      }
      // The search begins at the closing quote, so a ';' inside the quotes, as in boundary="a;b",
      // does not start a new parameter.
      i = content_type.find(';', v);
    } else {
      std::size_t semi = content_type.find(';', v);
      value = std::string(trim_ascii(content_type.substr(v, semi == std::string_view::npos ? semi : semi - v)));
      i = semi;
    }
    if (name == "charset") return ascii_lower(trim_ascii(value));
  }
  return {};
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  // A byte-order mark decides, as browsers do.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return lossy_utf8(bytes.substr(3));
  // The label is only a first guess: a UTF-16 byte-order mark below overrides it and is removed so
  // that it does not show up in the text.
  std::string cs = normalise_charset(charset);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    cs = "utf-16le";
    bytes.remove_prefix(2);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    cs = "utf-16be";
    bytes.remove_prefix(2);
  }
  if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8") return lossy_utf8(bytes);

  iconv_t cd = iconv_open("UTF-8", cs.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);  // unknown label: read as UTF-8

  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::array<char, 4096> buf;
  while (in_left > 0) {
    char* o = buf.data();
    std::size_t o_left = buf.size();
    // iconv advances both pointers and reduces both counts, so what it converted before stopping
    // is kept even when it reports an error.
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    if (r != static_cast<std::size_t>(-1)) continue;
    // The output buffer was full; the next round continues from the same input position with an
    // empty buffer.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, skip a
    // byte (a code unit for UTF-16) and go on.
    out += "\xEF\xBF\xBD";
    std::size_t skip = cs.rfind("utf-16", 0) == 0 ? 2 : 1;
    // EINVAL means the input ends inside a character, so all that is left is consumed and one
    // replacement stands for it. A lone final byte in UTF-16 takes this path.
    if (errno == EINVAL) skip = in_left;
    // Never skips past the end, which would make the unsigned count wrap around.
    skip = std::min(skip, in_left);
    in += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  }
  // Flush any pending shift sequence.
  char* o = buf.data();
  std::size_t o_left = buf.size();
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf.data(), buf.size() - o_left);
  iconv_close(cd);
  return out;
}

}  // namespace lk::http
