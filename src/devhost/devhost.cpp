/*
 * Serves the app's page to a local browser over HTTP and carries its calls and events over a
 * WebSocket. Each accepted connection gets its own strand and coroutine, which answers requests in
 * turn until one upgrades to the bridge and becomes a session. From there, incoming frames go to
 * the dispatcher or the shell, and replies and broadcast events meet in the session's write queue.
 * The port must be bound before the host checks can pass, and stopping only posts the closing
 * work.
 */
#include "devhost/devhost.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <deque>
#include <iterator>
#include <mutex>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace lk {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string random_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Turns one text frame into one command call. A malformed frame is answered here with an error;
// otherwise the reply is built when the handler calls back, which may be after this function has
// returned.
void handle_bridge_frame(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view text,
                         std::function<void(std::string)> send) {
  // Borrows send by reference, so it may be used only above the point where send is moved into the
  // reply callback.
  auto reply_error = [&](const ojson& id, std::string msg) {
    ojson out = ojson::object();
    out["id"] = id;
    out["error"] = std::move(msg);
    send(dump_json(out));
  };
  auto frame = parse_json(text);
  if (!frame || !frame->is_object()) {
    reply_error(nullptr, "Invalid call: expected a JSON object {\"id\", \"cmd\", \"args\"}");
    return;
  }
  ojson id = nullptr;
  if (const json* idv = json_member(*frame, "id")) id = ojson(*idv);
  const json* cmd = json_member(*frame, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    reply_error(id, "Invalid call: \"cmd\" must be a command name");
    return;
  }
  const json* args_member = json_member(*frame, "args");
  json args = args_member != nullptr ? *args_member : json(nullptr);
  // Owns the id and the send function, since nothing borrowed from this frame would survive until
  // a late answer.
  auto reply = [id, send = std::move(send)](Reply r) {
    ojson out = ojson::object();
    out["id"] = id;
    if (r.ok) {
      out["ok"] = std::move(r.value);
    } else {
      out["error"] = std::move(r.error);
    }
    send(dump_json(out));
  };
  const std::string name = cmd->get<std::string>();
  if (name.rfind(kShellPrefix, 0) == 0) {
    shell.call(name, args, std::move(reply));
  } else {
    dispatcher.dispatch(name, args, std::move(reply));
  }
}

namespace {

class WsSession;

}  // namespace

// Shared ownership lets the coroutines and posted handlers keep this state alive after DevHost is
// gone. The runtime and the assets are held by reference, so they must outlive that work.
struct DevHost::Impl : std::enable_shared_from_this<DevHost::Impl> {
  Runtime& rt;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<ShellFacilities> shell;
  const AssetSource& assets;
  Options options;
  tcp::acceptor acceptor;
  std::uint16_t bound_port = 0;
  // Held for each access to sessions, which connections on different threads add to and remove
  // from.
  std::mutex m;
  std::set<std::shared_ptr<WsSession>> sessions;
  std::shared_ptr<EventSink> sink;
  bool stopped = false;

  Impl(Runtime& r, std::shared_ptr<Dispatcher> d, std::shared_ptr<ShellFacilities> s, const AssetSource& a,
       Options o)
      : rt(r), dispatcher(std::move(d)), shell(std::move(s)), assets(a), options(std::move(o)),
        acceptor(asio::make_strand(r.context())) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(bound_port); }
  // The page is reached as 127.0.0.1:PORT or localhost:PORT; a request
  // naming any other host (DNS rebinding) or coming from any other origin is
  // refused.
  bool host_ok(std::string_view host) const {
    const std::string p = ":" + std::to_string(bound_port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  bool origin_ok(std::string_view origin) const {
    constexpr std::string_view scheme = "http://";
    return origin.substr(0, scheme.size()) == scheme && host_ok(origin.substr(std::min(origin.size(), scheme.size())));
  }
  bool token_ok(std::string_view target) const;
  std::string csp() const {
    const std::string port = std::to_string(bound_port);
    return "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + port + " ws://localhost:" + port +
           "; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' https: data:; "
           "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  void broadcast(const std::string& text);
  void remove(const std::shared_ptr<WsSession>& s) {
    std::lock_guard lk(m);
    sessions.erase(s);
  }
};

namespace {

// One page's socket. Everything it does runs on its own strand; writes are
// queued so replies and events never interleave on the wire.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  explicit WsSession(beast::tcp_stream stream) : ws_(std::move(stream)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  void send(std::string text) {
    // Posting to the session's strand lets any thread call this, and keeps the queue and both
    // flags free of locks.
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->closed_) return;
      self->queue_.push_back(std::move(text));
      // With a write under way the text just waits: the completion handler starts the next one, as
      // a WebSocket stream allows one write at a time.
      if (!self->writing_) self->write_next();
    });
  }

  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      beast::error_code ec;
      // Cuts the TCP connection without a WebSocket closing handshake. The pending read then
      // fails, which ends read_loop and removes the session.
      self->ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ec);
      self->ws_.next_layer().close();
    });
  }

  asio::awaitable<void> read_loop(std::shared_ptr<DevHost::Impl> host) {
    auto self = shared_from_this();
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      // Weak, so a handler that answers late does not keep a closed session alive; its reply is
      // dropped.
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
  // Needs a non-empty queue and the strand. The text stays at the front until the write completes
  // because the buffer only points to it; appending to a deque leaves that element in place.
  void write_next() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!self->queue_.empty()) self->queue_.pop_front();
      if (ec || self->closed_) {
        self->queue_.clear();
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

  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
};

class SocketSink final : public EventSink {
 public:
  // Impl owns the sink, so a strong pointer back would form a cycle and neither would be freed.
  explicit SocketSink(std::weak_ptr<DevHost::Impl> host) : host_(std::move(host)) {}
  void emit(std::string_view name, const ojson& payload) override {
    auto host = host_.lock();
    if (!host) return;
    ojson frame = ojson::object();
    frame["event"] = name;
    frame["payload"] = payload;
    host->broadcast(dump_json(frame));
  }

 private:
  std::weak_ptr<DevHost::Impl> host_;
};

// Returns the first match as raw text, without percent-decoding. For "/?a=1&token=ab" the pairs
// are "a=1" and "token=ab", giving "ab"; a missing key and a key without a value both give an
// empty string.
std::string query_param(std::string_view target, std::string_view key) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

std::string_view path_of(std::string_view target) {
  auto q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

}  // namespace

bool DevHost::Impl::token_ok(std::string_view target) const {
  std::string given = query_param(target, "token");
  const std::string& want = options.token;
  // The lengths must agree first, since CRYPTO_memcmp reads want.size() bytes from both. Its
  // running time does not depend on where the bytes differ.
  return given.size() == want.size() && CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

void DevHost::Impl::broadcast(const std::string& text) {
  // Works on a copy so the lock is not held while sending; the shared pointers keep each session
  // alive even if it is removed meanwhile.
  std::vector<std::shared_ptr<WsSession>> targets;
  {
    std::lock_guard lk(m);
    targets.assign(sessions.begin(), sessions.end());
  }
  for (auto& s : targets) s->send(text);
}

asio::awaitable<void> DevHost::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // A strand per connection keeps one client's handlers in sequence while different clients run
    // in parallel.
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(rt.context()), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Closing the acceptor aborts the pending accept, which ends the loop; another error costs
      // only that one attempt.
      if (stopped || ec == asio::error::operation_aborted) co_return;
      continue;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> DevHost::Impl::serve(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  // Lives across requests because a read may take in bytes of the next request, which the
  // following turn must find.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;

    auto respond = [&](http::status status, std::string body, std::string type,
                       bool gzip = false, bool page = false) {
      http::response<http::string_body> res{status, req.version()};
      res.set(http::field::server, "larkspur-devhost");
      res.set(http::field::content_type, type);
      res.set(http::field::cache_control, "no-store");
      res.set("X-Content-Type-Options", "nosniff");
      if (page) res.set("Content-Security-Policy", csp());
      if (gzip) res.set(http::field::content_encoding, "gzip");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(body);
      res.prepare_payload();
      return res;
    };

    const std::string target(req.target());
    const std::string host(req[http::field::host]);
    const std::string_view path = path_of(target);

    if (!host_ok(host)) {
      auto res = respond(http::status::forbidden, "Forbidden\n", "text/plain; charset=utf-8");
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      co_return;
    }

    if (websocket::is_upgrade(req)) {
      const auto origin_it = req.find(http::field::origin);
      const bool allowed_origin = origin_it == req.end() || origin_ok(origin_it->value());
      if (path != "/bridge" || !token_ok(target) || !allowed_origin) {
        auto res = respond(http::status::forbidden, "Forbidden\n", "text/plain; charset=utf-8");
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      // From here the WebSocket stream keeps its own timeouts; the 60-second timer would otherwise
      // cut a long-lived session.
      stream.expires_never();
      auto session = std::make_shared<WsSession>(std::move(stream));
      session->ws().set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      session->ws().read_message_max(64 * 1024 * 1024);
      auto [aec] = co_await session->ws().async_accept(req, asio::as_tuple(asio::use_awaitable));
      if (aec) co_return;
      {
        // Testing stopped and inserting under one lock leaves no gap: either stop() finds this
        // session in the set and closes it, or the session sees stopped and quits.
        std::lock_guard lk(m);
        if (stopped) co_return;
        sessions.insert(session);
      }
      co_await session->read_loop(self);
      co_return;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = respond(http::status::method_not_allowed, "Method not allowed\n", "text/plain; charset=utf-8");
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (!req.keep_alive()) co_return;
      continue;
    }

    const bool is_page = path == "/" || path == "/index.html";
    std::optional<Asset> asset;
    http::status status = http::status::ok;
    if (is_page && !token_ok(target)) {
      status = http::status::forbidden;
    } else {
      asset = assets.get(is_page ? std::string_view("/") : path);
      if (!asset) status = http::status::not_found;
    }
    http::response<http::string_body> res;
    if (!asset) {
      res = respond(status, status == http::status::forbidden ? "Forbidden\n" : "Not found\n",
                    "text/plain; charset=utf-8");
    } else {
      bool gzip = asset->gzipped;
      std::string body = std::move(asset->body);
      // Unpacks for a client that does not list gzip. If unpacking fails, the packed body goes out
      // with its gzip header.
      if (gzip && req[http::field::accept_encoding].find("gzip") == beast::string_view::npos) {
        auto plain = gunzip(body);
        if (plain) {
          body = std::move(*plain);
          gzip = false;
        }
      }
      const bool html = asset->content_type.rfind("text/html", 0) == 0;
      res = respond(http::status::ok, std::move(body), asset->content_type, gzip, html);
    }
    if (req.method() == http::verb::head) {
      // HEAD reports the size GET would send: a 500-byte body is cleared, but Content-Length stays
      // 500.
      auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !req.keep_alive()) co_return;
  }
}

DevHost::DevHost(Runtime& rt, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellFacilities> shell,
                 const AssetSource& assets, Options options) {
  if (options.token.empty()) options.token = random_token();
  impl_ = std::make_shared<Impl>(rt, std::move(dispatcher), std::move(shell), assets, std::move(options));
  // Made here and not in Impl's constructor, because a weak pointer to Impl can be had only once
  // make_shared has returned.
  impl_->sink = std::make_shared<SocketSink>(impl_);
}

DevHost::~DevHost() { stop(); }

void DevHost::start() {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  // These calls throw on failure, for example when the port is taken, so no accept loop is started
  // then.
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Port 0 lets the system choose, so the real number is read back. It must be set before the
  // accept loop runs, since host_ok compares against it.
  impl_->bound_port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
}

void DevHost::stop() {
  if (!impl_) return;
  // Sessions are collected under the lock and closed after it is released. A second call returns
  // at the stopped test.
  std::vector<std::shared_ptr<WsSession>> all;
  {
    std::lock_guard lk(impl_->m);
    if (impl_->stopped) return;
    impl_->stopped = true;
    all.assign(impl_->sessions.begin(), impl_->sessions.end());
    impl_->sessions.clear();
  }
  // The acceptor is used on its own strand, so it is closed there; the captured pointer keeps Impl
  // alive until that has run, even after DevHost is destroyed.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  for (auto& s : all) s->close();
}

std::uint16_t DevHost::port() const { return impl_->bound_port; }
const std::string& DevHost::token() const { return impl_->options.token; }
std::string DevHost::url() const { return impl_->origin() + "/?token=" + impl_->options.token; }
std::shared_ptr<EventSink> DevHost::event_sink() const { return impl_->sink; }

}  // namespace lk
