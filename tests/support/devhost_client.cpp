/*
 * Starts the dev host as a child process and talks to it over a WebSocket. The process side reads
 * the host's first output line for the port and token while a thread collects its standard error.
 * The client side connects with these and then leaves the socket to one thread, which files each
 * frame in a full history and in a queue of unread ones; callers wait on a condition variable for
 * a frame, the time limit or the close. A separate function sends one upgrade request and reports
 * only the HTTP status.
 */
#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <future>
#include <stdexcept>

extern char** environ;

namespace lk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;

static std::string devhost_binary() { return std::string(LARKSPUR_BINARY_DIR) + "/larkspur-devhost"; }

DevHostProcess::DevHostProcess(const std::filesystem::path& home, std::vector<std::string> flags,
                               std::vector<std::string> extra_env) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the started program; the copies made by dup2
  // below lack the flag and stay open as its output and error.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> args = {devhost_binary()};
  args.insert(args.end(), flags.begin(), flags.end());
  if (std::find(flags.begin(), flags.end(), "--system-tool-dirs") == flags.end()) {
    args.insert(args.end(), {"--system-tool-dirs", system_tools_dir().string()});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_for_home(home, extra_env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  // The parent's write ends are closed next, since a read reports end of file only once no writer
  // is left.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start larkspur-devhost");
  // Standard error is drained from the start, or a host that fills the pipe would block before
  // printing its line.
  err_reader_ = std::thread([this] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_fd_, buf, sizeof buf)) > 0) {
      std::lock_guard lk(err_m_);
      err_text_.append(buf, static_cast<std::size_t>(n));
    }
  });
  // The one line on standard output.
  std::string line;
  char c;
  while (::read(out_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
  const std::string prefix = "larkspur-devhost listening on ";
  if (line.rfind(prefix, 0) != 0) {
    // The destructor does not run when a constructor throws, so the child, thread and pipes are
    // released here. Joining first makes the error text complete.
    terminate();
    if (err_reader_.joinable()) err_reader_.join();
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::runtime_error("dev host did not start: " + line + " / " + stderr_text());
  }
  url_ = line.substr(prefix.size());
  // For an address ending in ":4000/?token=ab" the last colon leads to the port, stoi stops at the
  // slash, and the token is all that follows "token=".
  auto colon = url_.rfind(':');
  port_ = static_cast<unsigned short>(std::stoi(url_.substr(colon + 1)));
  token_ = url_.substr(url_.find("token=") + 6);
}

// Sends SIGTERM, looks up to 500 times 10 ms apart, about 5 s, and then kills. The result is the
// raw wait status, not the exit code, and 0 when an earlier call has already ended the process.
int DevHostProcess::terminate() {
  if (exited_ || pid_ <= 0) return 0;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    exited_ = true;
  }
  return status;
}

std::string DevHostProcess::stderr_text() {
  std::lock_guard lk(err_m_);
  return err_text_;
}

DevHostProcess::~DevHostProcess() {
  terminate();
  // The reader stops at end of file, so the host must be gone before the join, and its descriptor
  // is closed only after it.
  if (err_reader_.joinable()) err_reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// `m` guards the frames, `closed` and `next_id`; `write_m` lets one sender in at a time. The
// socket and `buf` belong to the reader thread once it runs.
struct BridgeClient::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::thread reader;
  std::mutex m;
  std::condition_variable cv;
  std::vector<json> all;
  std::deque<json> unread;
  bool closed = false;
  long next_id = 0;
  std::mutex write_m;
  beast::flat_buffer buf;
  // Keeps the thread running after the server has gone, so that a write then
  // fails instead of waiting forever.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};

  void read_next() {
    ws.async_read(buf, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lk(m);
      if (ec) {
        closed = true;
        cv.notify_all();
        return;
      }
      auto parsed = parse_json(beast::buffers_to_string(buf.data()));
      buf.consume(buf.size());
      // Text that is not JSON is kept as a string, which the searches by id or event pass over
      // because it is not an object.
      json frame = parsed ? *parsed : json("unparseable frame");
      all.push_back(frame);
      unread.push_back(frame);
      cv.notify_all();
      read_next();
    });
  }
};

BridgeClient::BridgeClient(const DevHostProcess& host) : BridgeClient(host.port(), host.token()) {}

BridgeClient::BridgeClient(unsigned short port, const std::string& token, const std::optional<std::string>& origin)
    : impl_(std::make_unique<Impl>()) {
  tcp::resolver resolver(impl_->ioc);
  asio::connect(impl_->ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  if (origin) {
    impl_->ws.set_option(websocket::stream_base::decorator(
        [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
  }
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge?token=" + token);
  // Reads and writes run on the client's one thread (the socket allows one
  // read and one write at a time, from one thread): the reader loop there,
  // writes posted to it.
  impl_->read_next();
  impl_->reader = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

BridgeClient::~BridgeClient() {
  // Shutting the connection down ends the pending read, and with it the
  // thread; the socket is closed only after that.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    // Without this run() would not return and the join below would hang.
    impl->work.reset();
  });
  if (impl_->reader.joinable()) impl_->reader.join();
  beast::error_code ec;
  impl_->ws.next_layer().close(ec);
}

// Blocks until the write has finished and throws if it failed. It must not be called on the reader
// thread, which has to run the write.
void BridgeClient::send_raw(const std::string& text) {
  std::lock_guard lk(impl_->write_m);
  std::promise<beast::error_code> written;
  auto done = written.get_future();
  auto body = std::make_shared<std::string>(text);
  asio::post(impl_->ioc, [impl = impl_.get(), body, &written] {
    impl->ws.text(true);
    impl->ws.async_write(asio::buffer(*body), [body, &written](beast::error_code ec, std::size_t) {
      written.set_value(ec);
    });
  });
  if (auto ec = done.get()) throw beast::system_error(ec);
}

// Searches the whole history, so a reply that came before the wait began is found; it also stays
// in the unread queue. A timeout and a closed connection both throw.
json BridgeClient::call(const std::string& cmd, const json& args, std::chrono::milliseconds limit) {
  long id;
  {
    std::lock_guard lk(impl_->m);
    id = ++impl_->next_id;
  }
  send_raw(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  std::unique_lock lk(impl_->m);
  json found;
  bool ok = impl_->cv.wait_for(lk, limit, [&] {
    for (const auto& f : impl_->all) {
      if (f.is_object() && f.contains("id") && f["id"] == id) {
        found = f;
        return true;
      }
    }
    return impl_->closed;
  });
  if (!ok || found.is_null()) throw std::runtime_error("no reply to " + cmd);
  return found;
}

std::optional<json> BridgeClient::next_frame(std::chrono::milliseconds limit) {
  std::unique_lock lk(impl_->m);
  if (!impl_->cv.wait_for(lk, limit, [&] { return !impl_->unread.empty() || impl_->closed; })) return std::nullopt;
  // Frames that came before the close are still handed out; only then does a closed connection
  // give nothing.
  if (impl_->unread.empty()) return std::nullopt;
  json f = impl_->unread.front();
  impl_->unread.pop_front();
  return f;
}

// Looks from the oldest frame and removes nothing, so an event that came earlier matches at once,
// and a second call with the same arguments returns the same frame.
std::optional<json> BridgeClient::wait_event(const std::string& name, std::chrono::milliseconds limit,
                                             const std::optional<std::string>& id) {
  std::unique_lock lk(impl_->m);
  std::optional<json> found;
  impl_->cv.wait_for(lk, limit, [&] {
    for (const auto& f : impl_->all) {
      if (f.is_object() && f.value("event", "") == name &&
          (!id || (f.contains("payload") && f["payload"].value("id", "") == *id))) {
        found = f;
        return true;
      }
    }
    return impl_->closed;
  });
  return found;
}

std::vector<json> BridgeClient::frames() {
  std::lock_guard lk(impl_->m);
  return impl_->all;
}

// Works without the WebSocket stream so that a refused upgrade comes back as a status instead of
// an exception; 101 means it was accepted.
int try_upgrade(unsigned short port, const std::string& target, const std::optional<std::string>& origin,
                const std::optional<std::string>& host) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  tcp::resolver resolver(ioc);
  asio::connect(sock, resolver.resolve("127.0.0.1", std::to_string(port)));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  if (origin) req.set(http::field::origin, *origin);
  http::write(sock, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(sock, buf, res);
  return static_cast<int>(res.result_int());
}

}  // namespace lk::test
