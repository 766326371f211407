/*
 * Listens for browsers, admits each connection through the connection table and serves it on its
 * own strand, over TLS when configured. Calls from a page arrive as JSON frames and are answered
 * under the caller's id; events travel the other way, from the sink to every open page socket. The
 * set of page sockets and the stop flag are shared between threads and changed under one mutex.
 * start() must succeed before the port and URL mean anything, and stop() may be called more than
 * once.
 */
#include "web/web_host.hpp"

#include <openssl/rand.h>
#include <sys/resource.h>

#include <boost/asio/steady_timer.hpp>

#include "web/web_host_impl.hpp"

namespace lk {

// Returns two hex digits per byte, so 16 bytes make 32 characters. Throws when the random source
// fails, rather than hand out a token that could be guessed.
std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("no random source");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    // The unsigned byte keeps both indexes within 0 to 15: 0xA7 gives 'a' (10), then '7'.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Answers one call: {"id":7,"cmd":"x"} gets {"id":7,"ok":...} or {"id":7,"error":"..."}. The id is
// echoed unchanged, whatever its JSON type, and is null when the frame has none or cannot be
// parsed.
void handle_bridge_frame(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view text,
                         std::function<void(std::string)> send) {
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
  // Missing args are passed on as null, not refused here.
  json args = args_member != nullptr ? *args_member : json(nullptr);
  // Owns its copy of the id and the sender, so it can be called after this function has returned.
  // `send` is moved from here on, so reply_error must not be used below.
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
  route_call(dispatcher, shell, cmd->get<std::string>(), args, std::move(reply));
}

namespace {

// Turns events into {"event", "payload"} frames for the pages. It holds the host weakly because
// the host owns the sink: a strong pointer would keep both alive forever. Events after the host is
// gone are dropped.
class SocketSink final : public EventSink {
 public:
  explicit SocketSink(std::weak_ptr<WebHost::Impl> host) : host_(std::move(host)) {}
  void emit(std::string_view name, const ojson& payload) override {
    auto host = host_.lock();
    if (!host) return;
    ojson frame = ojson::object();
    frame["event"] = name;
    frame["payload"] = payload;
    host->broadcast(dump_json(frame));
  }

 private:
  std::weak_ptr<WebHost::Impl> host_;
};

}  // namespace

void WebHost::Impl::broadcast(const std::string& text) {
  std::vector<std::shared_ptr<web_detail::PageSocket>> targets;
  {
    std::lock_guard lk(m);
    targets.assign(sessions.begin(), sessions.end());
  }
  // Sent from a copy, outside the lock, so sending does not hold up other users of the set; the
  // shared pointers keep each socket alive meanwhile.
  for (auto& s : targets) s->send(text);
}

std::uint64_t web_detail::open_file_limit() {
  rlimit rl{};
  // The soft limit is the one that applies. An unlimited or unreadable one counts as 4096.
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 4096;
  return static_cast<std::uint64_t>(rl.rlim_cur);
}

asio::awaitable<void> WebHost::Impl::accept_loop() {
  // Keeps the host's state alive for as long as this loop runs, even if the WebHost is destroyed
  // first.
  auto self = shared_from_this();
  asio::steady_timer pause(acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(rt.context()), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // stop() closes the acceptor, which ends the pending accept with operation_aborted.
      if (stopped || ec == asio::error::operation_aborted) co_return;
      // Out of file handles (or memory): the waiting connection stays queued
      // and the same error would come back at once. Make room by closing the
      // connection idle longest, and wait a little before trying again.
      const bool exhausted = ec == asio::error::no_descriptors || ec.value() == ENFILE ||
                             ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
      if (exhausted) {
        if (connections->close_oldest_idle()) {
          backoff = std::chrono::milliseconds(10);
        } else {
          // With nothing to close the wait doubles within its bounds: from 0 it goes 50, 100, 200,
          // 400, 800, then stays at 1000 ms. A successful accept sets it back to 0.
          backoff = std::clamp(backoff * 2, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
        }
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    // Answers and events go out as soon as they are written: with Nagle's
    // rule a message written in pieces waits for the peer's delayed
    // acknowledgement (tens of milliseconds) before its last piece leaves.
    beast::error_code nodelay_ec;
    socket.set_option(asio::ip::tcp::no_delay(true), nodelay_ec);
    beast::error_code pec;
    auto remote = socket.remote_endpoint(pec);
    // A peer that has already gone has no address; all such connections are counted together under
    // the empty string.
    std::string peer = pec ? std::string() : remote.address().to_string();
    auto ex = socket.get_executor();
    auto handle = std::make_shared<web_detail::SocketHandle>();
    // The table may call this from any thread, so the closing is posted to the connection's
    // strand, where the socket is used. The shared handle outlives the socket, and a null pointer
    // in it means there is nothing to close.
    auto ticket = connections->admit(peer, [ex, handle] {
      asio::post(ex, [handle] {
        if (handle->socket == nullptr) return;
        beast::error_code ignored;
        handle->socket->shutdown(tcp::socket::shutdown_both, ignored);
        handle->socket->close(ignored);
      });
    });
    if (!ticket) {
      // No room that could be made: this one goes at once.
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // The ticket travels with the connection, and its slot is freed when the ticket is destroyed.
    web_detail::Admitted admitted{std::move(peer), std::move(ticket), std::move(handle)};
    if (tls()) {
      // The handshake runs in a coroutine of its own, so a slow client does not hold up the accept
      // loop.
      asio::co_spawn(
          ex,
          [self, socket = std::move(socket), admitted = std::move(admitted)]() mutable -> asio::awaitable<void> {
            beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *self->options.tls);
            // A connection that never finishes its handshake can be closed for room too.
            admitted.handle->socket = &beast::get_lowest_layer(stream).socket();
            beast::get_lowest_layer(stream).expires_after(web_detail::kHeaderTimeout);
            auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
            // Cleared before the stream is moved or destroyed, since the pointer refers to the
            // socket inside this very object.
            admitted.handle->socket = nullptr;
            if (hec) co_return;
            auto serving = self->serve(std::move(stream), std::move(admitted));
            co_await std::move(serving);
          },
          asio::detached);
    } else {
      asio::co_spawn(ex, serve(beast::tcp_stream(std::move(socket)), std::move(admitted)), asio::detached);
    }
  }
}

WebHost::WebHost(Runtime& rt, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<ShellFacilities> shell,
                 const AssetSource& assets, WebHostOptions options) {
  // The Dev face stays on loopback, without TLS or completed files, whatever the options say.
  if (options.face == WebFace::Dev) {
    options.address = "127.0.0.1";
    options.tls.reset();
    options.completed_file = nullptr;
  }
  if (options.token.empty()) options.token = random_token();
  impl_ = std::make_shared<Impl>(rt, std::move(dispatcher), std::move(shell), assets, std::move(options));
  // Only possible once make_shared has returned: the sink needs a weak pointer to the finished
  // object.
  impl_->sink = std::make_shared<SocketSink>(impl_);
}

WebHost::~WebHost() { stop(); }

// Throws when the address is not a numeric IP or cannot be bound, for example because the port is
// taken.
void WebHost::start() {
  tcp::endpoint ep(asio::ip::make_address(impl_->options.address), impl_->options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  // Lets a host bound to "::" take IPv4 connections too, whatever the system default.
  if (ep.address().is_v6()) impl_->acceptor.set_option(asio::ip::v6_only(false));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Read back after binding: with port 0 the system picks a free one.
  impl_->bound_port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
}

void WebHost::stop() {
  if (!impl_) return;
  std::vector<std::shared_ptr<web_detail::PageSocket>> all;
  {
    std::lock_guard lk(impl_->m);
    if (impl_->stopped) return;
    impl_->stopped = true;
    all.assign(impl_->sessions.begin(), impl_->sessions.end());
    impl_->sessions.clear();
  }
  // An acceptor must not be used from two threads at once, so it is closed on its own executor.
  // The captured pointer keeps it alive until then, even when the destructor called stop().
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  for (auto& s : all) s->close();
}

std::uint16_t WebHost::port() const { return impl_->bound_port; }
const std::string& WebHost::token() const { return impl_->options.token; }
// The result contains the token, so whoever reads it can sign in: treat it as a secret.
std::string WebHost::url() const {
  return impl_->scheme() + impl_->host_name() + ":" + std::to_string(impl_->bound_port) +
         "/?token=" + impl_->options.token;
}
std::size_t WebHost::connected_pages() const {
  std::lock_guard lk(impl_->m);
  return impl_->sessions.size();
}
std::shared_ptr<EventSink> WebHost::event_sink() const { return impl_->sink; }

}  // namespace lk
