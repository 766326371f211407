// A loopback HTTP proxy for tests: forwards plain requests given in absolute
// form ("GET http://host:port/path") and tunnels CONNECT (HTTPS through the
// proxy), and records every request it was asked to make.
//
//   lk::test::ProxyFixture proxy;                 // or ProxyFixture("user", "secret")
//   settings["proxy"] = {{"url", proxy.url()}};   // "http://127.0.0.1:PORT"
//   ... run something ...
//   EXPECT_TRUE(proxy.saw("/clip.mp4"));          // a forwarded request's target
//   EXPECT_TRUE(proxy.saw("CONNECT 127.0.0.1:")); // a tunnel
//
// With a user and password it answers 407 to requests without the matching
// Proxy-Authorization (Basic) and records nothing for them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lk::test {

class ProxyFixture {
 public:
  ProxyFixture();
  ProxyFixture(std::string user, std::string password);
  ~ProxyFixture();
  ProxyFixture(const ProxyFixture&) = delete;
  ProxyFixture& operator=(const ProxyFixture&) = delete;

  // "http://127.0.0.1:PORT", with "user:password@" when it has them.
  std::string url() const;
  unsigned short port() const;

  // Each accepted request's first line ("GET http://127.0.0.1:1234/a HTTP/1.1",
  // "CONNECT 127.0.0.1:4321 HTTP/1.1"), in order.
  std::vector<std::string> requests() const;
  // True when some accepted request's first line contains `part`.
  bool saw(const std::string& part) const;
  // Requests turned away for missing or wrong credentials.
  std::size_t refused() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lk::test
