// A small HTTP(S) client for the web host's tests: one request per
// connection, every header of the answer kept, TLS checked against a test CA.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lk::test {

struct WebRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::optional<std::filesystem::path> ca_file;              // set: HTTPS, checked against it
};

struct WebAnswer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const;
};

WebAnswer web_request(unsigned short port, const WebRequest& request);

// A certificate authority and a server certificate for 127.0.0.1 (and ::1,
// localhost) made with the openssl program in `dir`: ca.pem, cert.pem,
// key.pem. The server's key is EC P-256 unless RSA is asked for.
struct TestCertificates {
  std::filesystem::path ca, cert, key;
};
enum class CertificateKey { Ec, Rsa };
TestCertificates make_test_certificates(const std::filesystem::path& dir, CertificateKey key = CertificateKey::Ec);

}  // namespace lk::test
