/*
 * Runs a small HTTP proxy on loopback: one thread accepts, and each connection gets a worker that
 * reads the request head, checks credentials, notes the first line, then tunnels or forwards to an
 * upstream socket. The threads share one Impl, whose mutex guards the recorded lines, the refusal
 * count and the worker list, while the atomic flag ends the accept and relay loops. A worker
 * handles a single request and finishes when either side closes. Stopping and joining the threads
 * is the work of Impl's destructor, so it happens when the last reference to Impl goes.
 */
#include "support/proxy_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/beast/core/detail/base64.hpp>

namespace lk::test {

struct ProxyFixture::Impl {
  int listener = -1;
  unsigned short port = 0;
  std::string user, password;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex m;
  std::vector<std::string> seen;
  std::size_t turned_away = 0;
  std::vector<std::thread> workers;

  // The order matters. The flag is set first so that the accept woken by shutdown() sees it and
  // returns, and the listener is closed only after the acceptor has ended, so its descriptor
  // number cannot be reused under a running accept.
  ~Impl() {
    stopping = true;
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    if (listener >= 0) ::close(listener);
    // The list is swapped out under the lock but joined without it, because a worker takes the
    // same mutex to record its request and would deadlock against a join that held it.
    std::vector<std::thread> all;
    {
      std::lock_guard lock(m);
      all.swap(workers);
    }
    for (auto& t : all) t.join();
  }
};

namespace {

// send() may take only part of the data, so this goes on from where it stopped. MSG_NOSIGNAL turns
// a closed peer into a false result instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

// Gives a connected descriptor that the caller must close, or -1. No names are resolved: apart
// from "localhost", a host that is not a dotted IPv4 address fails inet_pton.
int connect_to(const std::string& host, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const std::string ip = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes or the fixture stops.
void relay(int a, int b, const std::atomic<bool>& stopping) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (!stopping) {
    // The 200 ms limit lets an idle tunnel look at `stopping` again; without it the destructor
    // could wait forever on the join.
    const int r = ::poll(fds, 2, 200);
    if (r < 0) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error is also passed to recv(), whose result of 0 or -1 then ends the relay.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// host and port of "host:port" (the default port when there is none).
std::pair<std::string, unsigned short> host_port(const std::string& authority, unsigned short fallback) {
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return {authority, fallback};
  return {authority.substr(0, colon), static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)))};
}

// Owns `client` from here on.
void serve(ProxyFixture::Impl& impl, int client) {
  // A client that never sends its request cannot hold the fixture's end.
  timeval limit{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    // Reading one byte at a time leaves everything after the blank line in the socket, where
    // relay() picks it up: a request body, or the first bytes of a tunnel.
    if (::recv(client, &c, 1, 0) != 1) {
      ::close(client);
      return;
    }
    head.push_back(c);
  }
  const std::string first = head.substr(0, head.find("\r\n"));
  std::string method = first.substr(0, first.find(' '));
  const auto target_start = method.size() + 1;
  const std::string target = first.substr(target_start, first.find(' ', target_start) - target_start);

  // Header lines after the first, without the proxy's own.
  std::string forwarded;
  std::string credentials;
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    const auto end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    const std::string name = lower(line.substr(0, line.find(':')));
    if (name == "proxy-authorization") {
      credentials = line.substr(line.find(':') + 1);
      while (!credentials.empty() && credentials.front() == ' ') credentials.erase(0, 1);
      continue;
    }
    // These two are dropped because the forwarded request gets its own "Connection: close", which
    // a copied keep-alive would contradict.
    if (name == "proxy-connection" || name == "connection") continue;
    forwarded += line + "\r\n";
  }

  if (!impl.user.empty()) {
    const std::string plain = impl.user + ":" + impl.password;
    // The buffer starts at the padded size and is cut to what encode() wrote: the 11 bytes of
    // "user:secret" become 16 characters.
    std::string encoded(boost::beast::detail::base64::encoded_size(plain.size()), '\0');
    encoded.resize(boost::beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
    if (credentials != "Basic " + encoded) {
      {
        std::lock_guard lock(impl.m);
        ++impl.turned_away;
      }
      send_all(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(client);
      return;
    }
  }
  {
    std::lock_guard lock(impl.m);
    // Recorded before connecting, so a request whose server cannot be reached is still listed, and
    // a client that has its answer can already find its line.
    impl.seen.push_back(first);
  }

  int upstream = -1;
  if (method == "CONNECT") {
    auto [host, port] = host_port(target, 443);
    upstream = connect_to(host, port);
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      relay(client, upstream, impl.stopping);
    }
  } else if (target.rfind("http://", 0) == 0) {
    const std::string rest = target.substr(7);
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto [host, port] = host_port(authority, 80);
    upstream = connect_to(host, port);
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      // One request per connection: the answer ends when the server closes.
      const std::string request =
          method + " " + path + " HTTP/1.1\r\n" + forwarded + "Connection: close\r\n\r\n";
      if (send_all(upstream, request)) relay(client, upstream, impl.stopping);
    }
  } else {
    send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace

ProxyFixture::ProxyFixture() : ProxyFixture("", "") {}

// The port is left at zero so the system picks a free one, which getsockname() reads back. The
// socket is listening before the thread starts, so url() can be used as soon as the constructor
// returns.
ProxyFixture::ProxyFixture(std::string user, std::string password) : impl_(std::make_shared<Impl>()) {
  impl_->user = std::move(user);
  impl_->password = std::move(password);
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->listener < 0) throw std::runtime_error("proxy fixture: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listener, 64) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("proxy fixture: cannot listen");
  }
  impl_->port = ntohs(addr.sin_port);
  // A plain pointer, because a shared_ptr held by the thread would keep Impl alive and the
  // destructor that stops the thread would never run.
  Impl* impl = impl_.get();
  impl_->acceptor = std::thread([impl] {
    while (!impl->stopping) {
      const int client = ::accept(impl->listener, nullptr, nullptr);
      if (client < 0) {
        if (impl->stopping) return;
        continue;
      }
      std::lock_guard lock(impl->m);
      impl->workers.emplace_back([impl, client] { serve(*impl, client); });
    }
  });
}

ProxyFixture::~ProxyFixture() = default;

std::string ProxyFixture::url() const {
  std::string auth;
  if (!impl_->user.empty()) auth = impl_->user + ":" + impl_->password + "@";
  return "http://" + auth + "127.0.0.1:" + std::to_string(impl_->port);
}

unsigned short ProxyFixture::port() const { return impl_->port; }

std::vector<std::string> ProxyFixture::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->seen;
}

// Searches the copy from requests(), so the mutex is neither held during the search nor taken
// twice.
bool ProxyFixture::saw(const std::string& part) const {
  for (const auto& line : requests()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

std::size_t ProxyFixture::refused() const {
  std::lock_guard lock(impl_->m);
  return impl_->turned_away;
}

}  // namespace lk::test
