// The web host's inside, shared by the file that runs it and the two that
// compile its request handler, one for each stream type (plain TCP and
// TLS): the two heavy instantiations are built apart, side by side.
#pragma once

#include "web/web_host.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/log.hpp"
#include "web/access.hpp"
#include "web/connections.hpp"
#include "web/served_files.hpp"

namespace lk {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace web_detail {


// One page's socket, whichever stream it runs on.
class PageSocket {
 public:
  virtual ~PageSocket() = default;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
};

// A finished file, or one byte range of it, read in pieces as it is sent.
struct FileRangeBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  static std::uint64_t size(const value_type& v) { return v.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, value_type& v) : v_(v) {}
    void init(beast::error_code& ec) {
      v_.file.seek(v_.offset, ec);
      remain_ = v_.length;
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, sizeof buf_));
      const std::size_t got = v_.file.read(buf_, want, ec);
      if (ec) return boost::none;
      if (got == 0) {
        ec = http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return std::make_pair(asio::const_buffer(buf_, got), remain_ > 0);
    }

   private:
    value_type& v_;
    std::uint64_t remain_ = 0;
    char buf_[64 * 1024];
  };
};

inline std::string_view path_of(std::string_view target) {
  auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

inline constexpr std::string_view kFilesPrefix = "/files/";

// How long a connection may take to send a complete request header (its
// first, or the next on a kept-alive connection), and a TLS handshake.
inline constexpr std::chrono::seconds kHeaderTimeout{15};
// How long one piece of a file may take to go out before the reader is
// taken to have stopped reading.
inline constexpr std::chrono::seconds kSendTimeout{30};
// The largest message a page may send over its socket.
inline constexpr std::size_t kMaxPageMessage = 1024 * 1024;
// What may wait to be sent to one page before it is taken to be gone; it
// reconnects and catches up from the queue itself.
inline constexpr std::size_t kMaxPageBacklog = 16 * 1024 * 1024;

// A connection's socket as the connection table may close it for room: set
// and cleared by the connection itself, closed on the connection's strand.
struct SocketHandle {
  tcp::socket* socket = nullptr;
};

// What an accepted connection brings to its handler.
struct Admitted {
  std::string peer;
  std::unique_ptr<ConnectionTable::Ticket> ticket;
  std::shared_ptr<SocketHandle> handle;
};

// The process's limit of open files (RLIMIT_NOFILE, soft).
std::uint64_t open_file_limit();

}  // namespace web_detail

struct WebHost::Impl : std::enable_shared_from_this<WebHost::Impl> {
  Runtime& rt;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<ShellFacilities> shell;
  const AssetSource& assets;
  WebHostOptions options;
  tcp::acceptor acceptor;
  std::uint16_t bound_port = 0;
  mutable std::mutex m;
  std::set<std::shared_ptr<web_detail::PageSocket>> sessions;
  std::shared_ptr<EventSink> sink;
  GuessLimiter guesses;
  std::shared_ptr<ConnectionTable> connections;
  bool stopped = false;

  Impl(Runtime& r, std::shared_ptr<Dispatcher> d, std::shared_ptr<ShellFacilities> s, const AssetSource& a,
       WebHostOptions o)
      : rt(r), dispatcher(std::move(d)), shell(std::move(s)), assets(a), options(std::move(o)),
        acceptor(asio::make_strand(r.context())),
        connections(ConnectionTable::create(ConnectionTable::limits_for_open_files(web_detail::open_file_limit()))) {}

  bool serving() const { return options.face == WebFace::Serve; }
  bool tls() const { return serving() && options.tls != nullptr; }
  std::string scheme() const { return tls() ? "https://" : "http://"; }
  std::string host_name() const {
    const std::string a = serving() ? options.address : "127.0.0.1";
    return a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }

  // The dev host is reached as 127.0.0.1:PORT or localhost:PORT; a request
  // naming any other host (DNS rebinding) is refused. A server is reached
  // under whatever name the network gives it, so its guard is the token.
  bool host_ok(std::string_view host) const {
    if (serving()) return !host.empty();
    const std::string p = ":" + std::to_string(bound_port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  // The socket's Origin must be the page's own: for the dev host one of its
  // two names (when an Origin is sent at all), for a server exactly the
  // origin the request itself names.
  bool origin_ok(std::optional<std::string_view> origin, std::string_view host) const {
    if (!serving()) {
      if (!origin) return true;
      constexpr std::string_view http_scheme = "http://";
      return origin->substr(0, http_scheme.size()) == http_scheme &&
             host_ok(origin->substr(std::min(origin->size(), http_scheme.size())));
    }
    return origin && *origin == scheme() + std::string(host);
  }
  std::string csp(std::string_view host) const {
    std::string sockets;
    if (serving()) {
      sockets = (tls() ? "wss://" : "ws://") + std::string(host);
    } else {
      const std::string port = std::to_string(bound_port);
      sockets = "ws://127.0.0.1:" + port + " ws://localhost:" + port;
    }
    return "default-src 'self'; connect-src 'self' " + sockets +
           "; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
           "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  }

  asio::awaitable<void> accept_loop();
  template <class Stream>
  asio::awaitable<void> serve(Stream stream, web_detail::Admitted admitted);
  void broadcast(const std::string& text);
  bool add(const std::shared_ptr<web_detail::PageSocket>& s) {
    std::lock_guard lk(m);
    if (stopped) return false;
    sessions.insert(s);
    return true;
  }
  void remove(const std::shared_ptr<web_detail::PageSocket>& s) {
    std::lock_guard lk(m);
    sessions.erase(s);
  }
};

namespace web_detail {


// One page's socket. Everything it does runs on its own strand; writes are
// queued so replies and events never interleave on the wire.
template <class Stream>
class WsSession final : public PageSocket, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  explicit WsSession(Stream stream) : ws_(std::move(stream)) {}

  websocket::stream<Stream>& ws() { return ws_; }

  void send(std::string text) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      if (self->queued_bytes_ + text.size() > kMaxPageBacklog) {
        // A page that does not read what it is sent: dropped, rather than
        // letting its backlog grow without end.
        self->drop();
        return;
      }
      self->queued_bytes_ += text.size();
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->write_next();
    });
  }

  void close() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->drop(); });
  }

  asio::awaitable<void> read_loop(std::shared_ptr<WebHost::Impl> host) {
    auto self = this->shared_from_this();
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      std::weak_ptr<WsSession> weak = self;
      handle_bridge_frame(*host->dispatcher, *host->shell, text, [weak](std::string out) {
        if (auto s = weak.lock()) s->send(std::move(out));
      });
    }
    closed_ = true;
    // A write still in flight reads from the front of the queue: that one
    // goes when the write completes (write_next's handler clears the rest).
    if (writing_) {
      queue_.erase(std::next(queue_.begin()), queue_.end());
    } else {
      queue_.clear();
    }
    host->remove(self);
  }

 private:
  // On the strand: closes the connection (the read loop then ends).
  void drop() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (!self->queue_.empty()) {
                        self->queued_bytes_ -= self->queue_.front().size();
                        self->queue_.pop_front();
                      }
                      if (ec || self->closed_) {
                        self->queue_.clear();
                        self->queued_bytes_ = 0;
                        self->writing_ = false;
                        return;
                      }
                      if (!self->queue_.empty()) {
                        self->write_next();
                      } else {
                        self->writing_ = false;
                      }
                    });
  }

  websocket::stream<Stream> ws_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

template <class Stream>
auto& lowest(Stream& s) {
  return beast::get_lowest_layer(s);
}

// How a request proves it may come in.
enum class Access { Granted, Missing, Wrong, Locked };

// Writes a response piece by piece, each piece within kSendTimeout: a
// reader that stops reading is let go, however large the file.
template <class Stream, class Response>
asio::awaitable<beast::error_code> write_in_pieces(Stream& stream, Response& res) {
  http::response_serializer<typename Response::body_type, typename Response::fields_type> sr{res};
  while (!sr.is_done()) {
    lowest(stream).expires_after(kSendTimeout);
    auto [ec, n] = co_await http::async_write_some(stream, sr, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec;
  }
  co_return beast::error_code{};
}

}  // namespace web_detail

template <class Stream>
asio::awaitable<void> WebHost::Impl::serve(Stream stream, web_detail::Admitted admitted) {
  using namespace web_detail;
  auto self = shared_from_this();
  const std::string& peer = admitted.peer;
  // The table closes this connection for room only through the handle, on
  // this connection's strand, and only while the socket is still here.
  admitted.handle->socket = &lowest(stream).socket();
  struct Unhook {
    std::shared_ptr<SocketHandle> h;
    ~Unhook() { h->socket = nullptr; }
  } unhook{admitted.handle};
  auto& ticket = *admitted.ticket;

  beast::flat_buffer buffer;
  for (;;) {
    // The header first, within a short time; a body is never read.
    ticket.idle();
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    lowest(stream).expires_after(kHeaderTimeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ticket.busy();
    auto& req = parser.get();

    const std::string target(req.target());
    const std::string host(req[http::field::host]);
    const std::string_view path = path_of(target);

    auto harden = [&](auto& res) {
      res.set(http::field::server, serving() ? "larkspur" : "larkspur-devhost");
      res.set("X-Content-Type-Options", "nosniff");
      if (tls()) res.set(http::field::strict_transport_security, "max-age=63072000");
    };
    auto respond = [&](http::status status, std::string body, std::string type, bool gzip = false,
                       bool page = false) {
      http::response<http::string_body> res{status, req.version()};
      harden(res);
      res.set(http::field::content_type, type);
      res.set(http::field::cache_control, "no-store");
      if (page) res.set("Content-Security-Policy", csp(host));
      if (gzip) res.set(http::field::content_encoding, "gzip");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(body);
      res.prepare_payload();
      return res;
    };
    auto text = [&](http::status status, std::string body) {
      return respond(status, std::move(body), "text/plain; charset=utf-8");
    };
    // Sends a short answer and ends the connection. (Each answer is made in
    // a statement of its own: g++ 12 destroys a co_await expression's
    // argument temporaries twice.)
    auto refuse = [&](http::response<http::string_body>& res) -> asio::awaitable<void> {
      res.keep_alive(false);
      lowest(stream).expires_after(kSendTimeout);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    };

    // Nothing here takes a request body: one is refused unread, whoever sends it.
    if (parser.chunked() || parser.content_length().value_or(0) > 0) {
      auto res = text(http::status::payload_too_large, "Request bodies are not accepted\n");
      co_await refuse(res);
      co_return;
    }

    if (!host_ok(host)) {
      auto res = text(http::status::forbidden, "Forbidden\n");
      co_await refuse(res);
      co_return;
    }

    // The token, from the query or (a server's pages) every cookie of its
    // name: one planted by another page must not hide the right one.
    const auto query_token = query_param(target, "token");
    std::vector<std::string> presented;
    if (query_token) presented.push_back(*query_token);
    if (serving()) {
      for (auto it = req.find(http::field::cookie); it != req.end() && it->name() == http::field::cookie; ++it) {
        for (auto name : {kSecureTokenCookie, kTokenCookie}) {
          for (auto& v : cookie_values(it->value(), name)) presented.push_back(std::move(v));
        }
      }
    }
    auto access = [&]() {
      // The right token always gets in; a lock-out only slows wrong guesses.
      for (const auto& t : presented) {
        if (token_matches(t, options.token)) return Access::Granted;
      }
      if (presented.empty()) return serving() && guesses.locked(peer) ? Access::Locked : Access::Missing;
      if (!serving()) return Access::Wrong;
      if (guesses.locked(peer)) return Access::Locked;
      // The guess that goes over the limit is already refused as one too many.
      for (const auto& t : presented) guesses.failed(peer, t);
      return guesses.locked(peer) ? Access::Locked : Access::Wrong;
    };
    auto denied = [&](Access a) {
      if (a == Access::Locked) {
        auto res = text(http::status::too_many_requests, "Too many wrong tokens; try again in a minute\n");
        res.set(http::field::retry_after, "60");
        return res;
      }
      if (serving() && a == Access::Missing) {
        return text(http::status::unauthorized,
                    "Open the address that `larkspur serve` printed, with its token\n");
      }
      return text(http::status::forbidden, "Forbidden\n");
    };

    if (websocket::is_upgrade(req)) {
      const auto origin_it = req.find(http::field::origin);
      const std::optional<std::string_view> origin =
          origin_it == req.end() ? std::nullopt : std::optional<std::string_view>(origin_it->value());
      const Access a = access();
      if (a != Access::Granted) {
        auto res = denied(a);
        co_await refuse(res);
        co_return;
      }
      if (path != "/bridge" || !origin_ok(origin, host)) {
        auto res = text(http::status::forbidden, "Forbidden\n");
        co_await refuse(res);
        co_return;
      }
      // A page's socket from here on: its own timeouts, never closed for room.
      ticket.keep();
      admitted.handle->socket = nullptr;
      lowest(stream).expires_never();
      auto session = std::make_shared<WsSession<Stream>>(std::move(stream));
      session->ws().set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      session->ws().read_message_max(kMaxPageMessage);
      auto [aec] = co_await session->ws().async_accept(req, asio::as_tuple(asio::use_awaitable));
      if (aec || !add(session)) co_return;
      co_await session->read_loop(self);
      co_return;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = text(http::status::method_not_allowed, "Method not allowed\n");
      co_await refuse(res);
      co_return;
    }

    // A server's "/share" is the page too: a phone's share sheet opens it
    // with the shared link in its query, and the page queues that link.
    const bool is_share = serving() && path == "/share";
    const bool is_page = path == "/" || path == "/index.html" || is_share;
    // The dev host guards the page and the socket; a server guards every
    // request, since its assets and files are the user's business.
    if (is_page || serving()) {
      const Access a = access();
      if (a != Access::Granted) {
        // Refused, and the connection with it.
        auto res = denied(a);
        co_await refuse(res);
        co_return;
      }
      // A first visit with ?token= gets the cookie and goes on to the bare
      // address, so the token stays neither in the address bar nor in the history.
      if (serving() && query_token && is_page) {
        auto res = text(http::status::see_other, "");
        // A shared link keeps what was shared, without the token.
        res.set(http::field::location, is_share ? without_query_param(target, "token") : std::string("/"));
        res.set(http::field::set_cookie, token_cookie_header(options.token, tls()));
        lowest(stream).expires_after(kSendTimeout);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (!req.keep_alive()) co_return;
        continue;
      }
    }

    if (serving() && path.substr(0, kFilesPrefix.size()) == kFilesPrefix) {
      // Only a completed download's own file, whatever the rest of the path says.
      const std::string_view id = path.substr(kFilesPrefix.size());
      std::optional<ServedFile> file;
      if (!id.empty() && id.find('/') == std::string_view::npos && options.completed_file) {
        auto finding = options.completed_file(std::string(id));
        file = co_await std::move(finding);
      }
      beast::error_code fec;
      http::response<FileRangeBody> res{http::status::ok, req.version()};
      if (file) res.body().file.native_handle(file->file.release());
      const std::uint64_t size = file ? res.body().file.size(fec) : 0;
      if (!file || fec) {
        auto nf = text(http::status::not_found, "Not found\n");
        lowest(stream).expires_after(kSendTimeout);
        co_await http::async_write(stream, nf, asio::as_tuple(asio::use_awaitable));
        if (!req.keep_alive()) co_return;
        continue;
      }
      const RangeRequest range = parse_range(req[http::field::range], size);
      if (std::holds_alternative<Unsatisfiable>(range)) {
        auto bad = text(http::status::range_not_satisfiable, "Range not satisfiable\n");
        bad.set(http::field::content_range, "bytes */" + std::to_string(size));
        lowest(stream).expires_after(kSendTimeout);
        co_await http::async_write(stream, bad, asio::as_tuple(asio::use_awaitable));
        if (!req.keep_alive()) co_return;
        continue;
      }
      harden(res);
      res.set(http::field::content_type, "application/octet-stream");
      res.set(http::field::content_disposition, attachment_disposition(file->name));
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::cache_control, "no-store");
      if (const auto* r = std::get_if<ByteRange>(&range)) {
        res.result(http::status::partial_content);
        res.set(http::field::content_range, "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) +
                                                "/" + std::to_string(size));
        res.body().offset = r->first;
        res.body().length = r->length();
      } else {
        res.body().length = size;
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      if (req.method() == http::verb::head) {
        http::response<http::empty_body> head{res.result(), req.version()};
        head.base() = res.base();
        head.content_length(res.body().length);
        lowest(stream).expires_after(kSendTimeout);
        co_await http::async_write(stream, head, asio::as_tuple(asio::use_awaitable));
      } else {
        auto writing = write_in_pieces(stream, res);
        auto wec = co_await std::move(writing);
        if (wec) co_return;
      }
      if (!req.keep_alive()) co_return;
      continue;
    }

    std::optional<Asset> asset = assets.get(is_page ? std::string_view("/") : path);
    http::response<http::string_body> res;
    if (!asset) {
      res = text(http::status::not_found, "Not found\n");
    } else {
      bool gzip = asset->gzipped;
      std::string body = std::move(asset->body);
      if (gzip && req[http::field::accept_encoding].find("gzip") == beast::string_view::npos) {
        auto plain = gunzip(body);
        if (plain) {
          body = std::move(*plain);
          gzip = false;
        }
      }
      const bool html = asset->content_type.rfind("text/html", 0) == 0;
      // A server's page can be installed as an app (a phone's home screen):
      // its head names the manifest. The window and the dev host stay as built.
      if (html && serving()) {
        if (gzip) {
          if (auto plain = gunzip(body)) {
            body = std::move(*plain);
            gzip = false;
          }
        }
        if (!gzip) body = with_web_app_links(std::move(body));
      }
      res = respond(http::status::ok, std::move(body), asset->content_type, gzip, html);
    }
    if (req.method() == http::verb::head) {
      auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    auto writing = write_in_pieces(stream, res);
    auto wec = co_await std::move(writing);
    if (wec || !req.keep_alive()) co_return;
  }
}

// Built once each, in web_host_http.cpp and web_host_https.cpp.
extern template asio::awaitable<void> WebHost::Impl::serve<beast::tcp_stream>(beast::tcp_stream,
                                                                              web_detail::Admitted);
extern template asio::awaitable<void> WebHost::Impl::serve<beast::ssl_stream<beast::tcp_stream>>(
    beast::ssl_stream<beast::tcp_stream>, web_detail::Admitted);

}  // namespace lk
