/*
 * Answers HTTP and HTTPS requests on loopback with responses a test sets by path, and makes the
 * throw-away certificates the HTTPS side needs. A server's constructor binds a port, queues the
 * accept loop and starts one thread that runs it. Each accepted connection becomes a coroutine on
 * that thread, which reads a single request, logs it, looks up a handler by path, writes the
 * answer and closes. The test's threads and the server thread share the routes, hit counts and
 * request log under one mutex.
 */
#include "support/fixture_server.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/temp_home.hpp"

namespace lk::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Runs through the shell, so args is split and interpreted there, and dir must not contain a
// single quote. The cd makes the file names in args, and openssl.err, land in dir.
void run_openssl(const std::string& args, const std::filesystem::path& dir) {
  std::string cmd = "cd '" + dir.string() + "' && openssl " + args + " >/dev/null 2>openssl.err";
  if (std::system(cmd.c_str()) != 0) {
    throw std::runtime_error("openssl " + args + " failed: " + read_text(dir / "openssl.err"));
  }
}

}  // namespace

TestCa::TestCa() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "larkspur-ca-XXXXXX").string();
  // mkdtemp writes the real name over the six X's, so it needs a writable string, and the path is
  // taken from it afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  ca_ = dir_ / "ca.pem";
  cert_ = dir_ / "server.pem";
  key_ = dir_ / "server.key";
  write_text(dir_ / "ca.cnf",
             "[req]\ndistinguished_name=dn\nx509_extensions=v3_ca\nprompt=no\n"
             "[dn]\nCN=Larkspur Test CA\n"
             "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
             "subjectKeyIdentifier=hash\n");
  write_text(dir_ / "server.cnf", "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n");
  write_text(dir_ / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
             "authorityKeyIdentifier=keyid\n");
  // With -nodes the keys are stored without a passphrase, so openssl does not stop to ask for one
  // and the server can load its key unattended.
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The three commands depend on their order: the last one signs server.csr with the CA
  // certificate and key, so both earlier ones must have written their files.
  run_openssl("req -x509 -config ca.cnf " + ec + " -keyout ca.key -out ca.pem -days 3", dir_);
  run_openssl("req -new -config server.cnf " + ec + " -keyout server.key -out server.csr", dir_);
  run_openssl(
      "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3 "
      "-extfile server.ext",
      dir_);
}

// The static is built on the first call, and concurrent first callers wait for it. Being local to
// a TestCa member, Holder may use the private constructor and dir_.
const TestCa& TestCa::shared() {
  // Made once and kept until the process ends; the folder is removed then.
  struct Holder {
    TestCa ca;
    pid_t owner = ::getpid();
    ~Holder() {
      // A forked child whose exec failed may run static destructors on its
      // way out (Boost.Process calls exit() there); only the process that
      // made the folder removes it.
      if (::getpid() != owner) return;
      // The error code overload keeps a failed removal from throwing out of a destructor during
      // process exit.
      std::error_code ec;
      std::filesystem::remove_all(ca.dir_, ec);
    }
  };
  static Holder holder;
  return holder.ca;
}

FixtureResponse FixtureResponse::text(std::string body, std::string content_type) {
  FixtureResponse r;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

FixtureResponse FixtureResponse::json(std::string body) { return text(std::move(body), "application/json"); }

FixtureResponse FixtureResponse::bytes(std::string body) {
  return text(std::move(body), "application/octet-stream");
}

// The empty body goes out with Content-Length: 0, so a client does not wait for more.
FixtureResponse FixtureResponse::status_only(int status) {
  FixtureResponse r;
  r.status = status;
  return r;
}

FixtureResponse FixtureResponse::redirect_to(std::string location, int status) {
  FixtureResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// State shared by the server object and its coroutines. A running coroutine holds a shared_ptr to
// this, while its suspended frame is owned by ioc, which is a member here. That is a cycle, and it
// is broken only when the destructor resets ioc.
struct FixtureServer::Impl : std::enable_shared_from_this<FixtureServer::Impl> {
  // Both are reset by the server's destructor, acceptor first: destroying
  // the io_context also destroys the connections still waiting in it.
  std::optional<asio::io_context> ioc{std::in_place};
  std::optional<tcp::acceptor> acceptor{std::in_place, *ioc};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  // Guards routes, hit_count and log, which test threads use while the server runs.
  mutable std::mutex m;
  std::map<std::string, Handler> routes;
  std::map<std::string, std::size_t> hit_count;
  std::vector<FixtureRequest> log;

  // Returns a copy, so the handler runs after the lock is released. A handler can therefore call
  // route() or hits() on its own server without deadlock, and a route replaced meanwhile does not
  // disturb it.
  std::optional<Handler> find(const std::string& path) {
    std::lock_guard<std::mutex> lock(m);
    auto it = routes.find(path);
    if (it == routes.end()) return std::nullopt;
    return it->second;
  }

  void record(const FixtureRequest& r) {
    std::lock_guard<std::mutex> lock(m);
    ++hit_count[r.path];
    log.push_back(r);
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // Closing the acceptor ends the loop; after another error it goes on accepting.
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        continue;
      }
      if (tls) {
        asio::co_spawn(*ioc, serve_tls(std::move(sock)), asio::detached);
      } else {
        asio::co_spawn(*ioc, serve_stream(std::move(sock)), asio::detached);
      }
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket sock) {
    auto self = shared_from_this();
    asio::ssl::stream<tcp::socket> stream(std::move(sock), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    // A failed handshake, such as a client rejecting the certificate, ends here, before anything
    // is recorded, so it does not show in hits() or requests().
    if (ec) co_return;
    co_await serve_stream(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve_stream(Stream stream) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Allows request bodies up to 64 MiB (67108864 bytes). A larger one makes the read fail, and
    // the connection closes unrecorded and unanswered.
    parser.body_limit(64 * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    const auto& req = parser.get();

    FixtureRequest fr;
    fr.method = std::string(req.method_string());
    fr.target = std::string(req.target());
    auto q = fr.target.find('?');
    // For "/a?b=1" q is 2, giving path "/a" and query "b=1". Without a '?' q is npos, so substr
    // keeps the whole target.
    fr.path = fr.target.substr(0, q);
    if (q != std::string::npos) fr.query = fr.target.substr(q + 1);
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // When a header is repeated, the last value wins.
      fr.headers[name] = std::string(f.value());
    }
    fr.body = req.body();
    // Recorded before the answer is made, so a client that has its response can rely on the hit
    // being counted, and dropped or 404 requests count too.
    record(fr);

    FixtureResponse resp;
    if (auto h = find(fr.path)) {
      // Runs on the server's only thread, so a handler that blocks holds up the other connections.
      // Use resp.delay for waiting, since the timer below lets them proceed.
      resp = (*h)(fr);
    } else {
      resp = FixtureResponse::text("not found: " + fr.path);
      resp.status = 404;
    }

    asio::steady_timer timer(*ioc);
    if (resp.delay.count() > 0) {
      timer.expires_after(resp.delay);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (resp.drop) co_return;  // the stream closes as it goes out of scope

    std::string reason = resp.reason;
    if (reason.empty()) reason = std::string(http::obsolete_reason(static_cast<http::status>(resp.status)));
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : resp.headers) {
      head += k + ": " + v + "\r\n";
      std::string lk = k;
      for (char& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lk == "content-length") has_length = true;
    }
    // Announces the full body size even for HEAD and stalled answers. With a 10-byte body and
    // stall_after 4, the client is told 10 and receives 4, so it keeps waiting. A Content-Length
    // set by the handler is sent as given, even if it disagrees with the body.
    if (!has_length) head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    std::string out = head;
    const bool head_only = fr.method == "HEAD";
    if (!head_only) {
      out += resp.stall_after ? resp.body.substr(0, std::min(*resp.stall_after, resp.body.size())) : resp.body;
    }
    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec) co_return;
    if (resp.stall_after && !head_only) {
      // Hold the connection open without sending more, until the server goes.
      timer.expires_after(std::chrono::hours(1));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    // Both branches signal the end of the answer: a plain socket closes its sending side, while
    // TLS sends close_notify so the client can tell a finished reply from a truncated one.
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      boost::system::error_code sec;
      stream.shutdown(tcp::socket::shutdown_send, sec);
    } else {
      co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }
  }
};

FixtureServer::FixtureServer(Scheme scheme) : scheme_(scheme), impl_(std::make_shared<Impl>()) {
  if (scheme == Https) {
    const TestCa& ca = TestCa::shared();
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(ca.cert_file().string());
    impl_->tls->use_private_key_file(ca.key_file().string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, so servers can run side by side; port_ reads the
  // choice back after the bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(ep.protocol());
  impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor->bind(ep);
  impl_->acceptor->listen();
  port_ = impl_->acceptor->local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the io_context has no
  // work. The socket already listens, so clients may connect as soon as the constructor returns.
  asio::co_spawn(*impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc->run(); });
}

// The acceptor is in use on the server thread, so closing it is posted there. stop() makes run()
// return without waiting for open connections, such as a stalled one with its hour-long timer. The
// join must come before the resets, which destroy what that thread uses.
FixtureServer::~FixtureServer() {
  asio::post(*impl_->ioc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor->close(ec);
    impl->ioc->stop();
  });
  impl_->thread.join();
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

std::string FixtureServer::base_url(const std::string& host) const {
  return std::string(scheme_ == Https ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

// Replaces an existing handler for the path; requests that have already looked theirs up keep the
// old one.
void FixtureServer::route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->routes[path] = std::move(handler);
}

void FixtureServer::serve(const std::string& path, FixtureResponse response) {
  route(path, [response = std::move(response)](const FixtureRequest&) { return response; });
}

void FixtureServer::redirect(const std::string& path, const std::string& location, int status) {
  serve(path, FixtureResponse::redirect_to(location, status));
}

void FixtureServer::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->routes.erase(path);
}

// Counts by path without the query, so "/a" and "/a?x=1" add to the same number. Removing a route
// does not reset its count.
std::size_t FixtureServer::hits(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->m);
  auto it = impl_->hit_count.find(path);
  return it == impl_->hit_count.end() ? 0 : it->second;
}

std::vector<FixtureRequest> FixtureServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->log;
}

std::string refused_url(const std::string& path) {
  // Bind a port, learn it and let it go: nothing listens there afterwards.
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace lk::test
