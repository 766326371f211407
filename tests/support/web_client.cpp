/*
 * Sends one blocking HTTP/1.1 request to loopback and collects the whole answer, and makes
 * short-lived certificates by running a shell script. web_request() opens a plain or a TLS stream,
 * and both go through the same exchange() template. Connection, TLS and read failures come out as
 * exceptions, not as a status. The `ca` path from make_test_certificates() can serve as a
 * request's ca_file.
 */
#include "support/web_client.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace lk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// An absent header gives an empty string, as an empty one does. For a repeated header read
// `headers` itself, since only one value comes back here.
std::string WebAnswer::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

template <class Stream>
WebAnswer exchange(Stream& stream, unsigned short port, const WebRequest& r) {
  http::request<http::empty_body> req{http::string_to_verb(r.method), r.target, 11};
  bool has_host = false;
  for (const auto& [name, value] : r.headers) {
    // set() replaces a field of the same name, so when a name is given twice the last value is
    // sent.
    req.set(name, value);
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    has_host = has_host || lower == "host";
  }
  if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.keep_alive(false);
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // 512 << 20 is 536,870,912 bytes. Without this, Beast's much smaller default limit would fail
  // the read of a large download.
  parser.body_limit(512u << 20);
  // The answer to HEAD may state a Content-Length but carries no body; without skip the parser
  // would wait for bytes that never come.
  if (r.method == "HEAD") parser.skip(true);
  http::read(stream, buf, parser);
  const auto& res = parser.get();
  WebAnswer out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string lower(f.name_string());
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace(lower, std::string(f.value()));
  }
  out.body = res.body();
  return out;
}

}  // namespace

WebAnswer web_request(unsigned short port, const WebRequest& r) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  const auto endpoints = resolver.resolve("127.0.0.1", std::to_string(port));
  if (!r.ca_file) {
    tcp::socket sock(ioc);
    asio::connect(sock, endpoints);
    return exchange(sock, port, r);
  }
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(r.ca_file->string());
  // The handshake fails unless the server's certificate leads to the given CA, and the callback
  // below also requires it to be valid for 127.0.0.1. Both must be set before the handshake to
  // have effect.
  ctx.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(ioc, ctx);
  asio::connect(stream.next_layer(), endpoints);
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  stream.handshake(ssl::stream_base::client);
  return exchange(stream, port, r);
}

// `dir` must exist already, and its path must hold no single quote because the script puts it
// between them. The script makes a CA, then a server key and request, and signs that request with
// the CA; "set -e" turns a failed step into the exception below.
TestCertificates make_test_certificates(const std::filesystem::path& dir, CertificateKey key) {
  TestCertificates c{dir / "ca.pem", dir / "cert.pem", dir / "key.pem"};
  const std::string d = dir.string();
  const std::string server_key =
      key == CertificateKey::Rsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
  const std::string script =
      "set -e; cd '" + d + "'; "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=larkspur-test-ca -keyout ca.key -out ca.pem 2>/dev/null; "
      "openssl req " + server_key + " -nodes -subj /CN=127.0.0.1 "
      "-keyout key.pem -out cert.csr 2>/dev/null; "
      "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf; "
      "openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile ext.cnf -out cert.pem 2>/dev/null";
  const std::filesystem::path file = dir / "make-certificates.sh";
  {
    // The inner block closes the file, so the script is fully written before bash reads it.
    std::ofstream out(file);
    out << script << "\n";
  }
  if (std::system(("bash '" + file.string() + "'").c_str()) != 0) {
    throw std::runtime_error("openssl could not make the test certificates");
  }
  return c;
}

}  // namespace lk::test
