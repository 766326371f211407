// Loopback HTTP and HTTPS fixture servers for tests.
//
//   #include "support/fixture_server.hpp"
//   using namespace lk::test;
//   FixtureServer api(FixtureServer::Https);      // or FixtureServer::Http
//   FixtureServer cdn(FixtureServer::Https);      // a second host
//   cdn.serve("/file.bin", FixtureResponse::bytes(data));
//   api.serve("/doc", FixtureResponse::json(R"({"a": 1})"));
//   api.redirect("/old", cdn.url("/file.bin"));   // 302 to the other host
//   api.route("/echo", [](const FixtureRequest& r) { return FixtureResponse::text(r.query); });
//   request.url = api.url("/doc");
//   request.ca_file = TestCa::shared().ca_file();  // trusts the HTTPS servers
//   EXPECT_EQ(api.hits("/doc"), 1u);
//
// The HTTPS servers present a certificate for 127.0.0.1 and "localhost",
// signed by a throw-away CA made with the openssl program the first time it
// is needed (once per test process). A path without a route answers 404.
// A response can be delayed, cut off after some bytes while the connection
// is held open (a stalled transfer), or replaced by closing the connection.
// Each server runs on its own thread; routes may be changed while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lk::test {

// A certificate authority and a server certificate for loopback names, in a
// temporary folder that lives as long as the test process.
class TestCa {
 public:
  static const TestCa& shared();

  const std::filesystem::path& ca_file() const { return ca_; }         // PEM of the CA
  const std::filesystem::path& cert_file() const { return cert_; }     // server certificate
  const std::filesystem::path& key_file() const { return key_; }       // server key
  std::string ca_file_text() const { return ca_.string(); }

 private:
  TestCa();
  std::filesystem::path dir_, ca_, cert_, key_;
};

struct FixtureRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // without the query
  std::string query;   // after '?', raw
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct FixtureResponse {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::chrono::milliseconds delay{0};   // wait before answering
  std::optional<std::size_t> stall_after;  // send this many body bytes, then hold the connection
  bool drop = false;                     // close the connection without an answer

  static FixtureResponse text(std::string body, std::string content_type = "text/plain; charset=utf-8");
  static FixtureResponse json(std::string body);
  static FixtureResponse bytes(std::string body);
  static FixtureResponse status_only(int status);
  static FixtureResponse redirect_to(std::string location, int status = 302);
};

class FixtureServer {
 public:
  enum Scheme { Http, Https };
  using Handler = std::function<FixtureResponse(const FixtureRequest&)>;

  explicit FixtureServer(Scheme scheme = Http);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // "https://127.0.0.1:PORT" (no trailing slash), or with another host name
  // that resolves to the loopback address, e.g. "localhost".
  std::string base_url(const std::string& host = "127.0.0.1") const;
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return base_url(host) + path;
  }
  unsigned short port() const { return port_; }

  void route(const std::string& path, Handler handler);
  void serve(const std::string& path, FixtureResponse response);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  void remove(const std::string& path);

  std::size_t hits(const std::string& path) const;
  std::vector<FixtureRequest> requests() const;

  struct Impl;

 private:
  Scheme scheme_;
  unsigned short port_ = 0;
  std::shared_ptr<Impl> impl_;
};

// A loopback address on which nothing listens (connections are refused).
std::string refused_url(const std::string& path = "/");

}  // namespace lk::test
