/*
 * Takes the arguments of the serve command to a running server. run_serve parses and vets the
 * options, loads or makes the access token, settles the downloads folder, sets up TLS if a
 * certificate is given, and passes it all to run_web_app in one WebAppConfig. Bad or refused
 * options end with status 2, and a failed set-up step after that with status 1. Two small files in
 * the settings folder carry state from one start to the next: the token and the last served
 * folder. The order matters, since later steps rely on what serve_refusal has ruled out.
 */
#include "serve.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "core/file_io.hpp"
#include "core/paths.hpp"
#include "app/back_end.hpp"
#include "settings/settings_store.hpp"
#include "web_app.hpp"

namespace lk {

namespace fs = std::filesystem;

namespace {

// Counted in raw bytes. The text form spends two hex digits on each, so a token is 64 characters
// long.
constexpr std::size_t kTokenBytes = 32;

// Lower-case hex only. A kept token with an upper-case digit does not pass, and serve_token then
// replaces it.
bool is_token(std::string_view s) {
  if (s.size() != kTokenBytes * 2) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "127.0.0.1:8765", "[::1]:8765", "0.0.0.0:80".
bool parse_listen(const std::string& v, ServeOptions& o) {
  std::string host;
  std::string port;
  if (!v.empty() && v.front() == '[') {
    // For "[::1]:8765" the match is at index 4, so the host is the three characters from index 1,
    // "::1", and the port starts at index 6.
    const auto close = v.find("]:");
    if (close == std::string::npos) return false;
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    const auto colon = v.rfind(':');
    // A second colon means an IPv6 address without brackets. In "::1:8765" nobody could tell where
    // the address ends, so it is turned down.
    if (colon == std::string::npos || v.find(':') != colon) return false;
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  boost::system::error_code ec;
  // Only numeric addresses pass. A host name such as "localhost" is an error, since nothing is
  // looked up here.
  boost::asio::ip::make_address(host, ec);
  if (ec) return false;
  unsigned n = 0;
  auto [p, pec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // from_chars stops at the first character that is not a digit, so "80x" leaves p short of the
  // end. The range test has to come before the cast to 16 bits: 70000 would otherwise wrap to
  // 4464. Port 0 is accepted.
  if (pec != std::errc() || p != port.data() + port.size() || port.empty() || n > 65535) return false;
  // Written only once both halves are valid, so a failed parse leaves the options as they were.
  o.address = host;
  o.port = static_cast<std::uint16_t>(n);
  return true;
}

}  // namespace

bool use_recommended_tls(boost::asio::ssl::context& tls) {
  // The common "intermediate" server configuration: TLS 1.2 with ECDHE key
  // exchange (forward secrecy) and AEAD ciphers only, and TLS 1.3 (whose
  // suites are all of that kind).
  static constexpr const char* kTls12Suites =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
  SSL_CTX* ctx = tls.native_handle();
  // Both calls return 1 on success. The cipher list governs TLS 1.2 alone; OpenSSL keeps the TLS
  // 1.3 suites in a separate setting, which stays at the library's default.
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(ctx, kTls12Suites) == 1;
}

namespace {

// The downloads folder kept from an earlier start: an absolute path on the
// file's one line.
std::optional<fs::path> kept_served_root(const fs::path& file) {
  // An unreadable file counts the same as none, and the caller goes on to its next source.
  auto text = read_file(file);
  if (!text) return std::nullopt;
  std::string t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // The line ends at the back are gone by now, so a line feed still present means a second line. A
  // relative path would change meaning with the working directory, and a zero byte would cut the
  // path short in system calls.
  if (t.empty() || t.front() != '/' || t.find('\0') != std::string::npos || t.find('\n') != std::string::npos) {
    return std::nullopt;
  }
  return fs::path(t);
}

// The address a browser elsewhere can use: the machine's name when the
// server listens on every address.
std::string shown_url(const WebHost& host, const ServeOptions& o) {
  std::string url = host.url();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(o.address, ec);
  if (ec || !address.is_unspecified()) return url;
  char name[256] = {};
  // The buffer is zeroed and its last byte is held back, so the name is terminated even if
  // gethostname cuts it short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return url;
  // IPv6 is searched for with its brackets, so that they go too: "[::]:8765" becomes the name
  // followed by ":8765".
  const std::string listened = address.is_v6() ? "[" + o.address + "]" : o.address;
  if (auto at = url.find(listened); at != std::string::npos) url.replace(at, listened.size(), name);
  return url;
}

}  // namespace

// Walks the arguments once, filling a default ServeOptions. An option given twice keeps its last
// value. The first bad argument ends the walk with a text in error.
std::optional<ServeOptions> parse_serve_options(const std::vector<std::string>& args, std::string& error) {
  ServeOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    // The split is at the first equals sign, so a value may hold more of them: "--downloads=/a=b"
    // gives "/a=b". Short options are not split.
    if (auto eq = flag.find('='); eq != std::string::npos && flag.rfind("--", 0) == 0) {
      inline_value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    // Prefers the text after the equals sign. Otherwise it takes the next argument and advances
    // the loop's own index, so that argument is not read again as an option. Call it once per
    // option.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto needs_none = [&] {
      if (inline_value) error = "option " + flag + " takes no value";
      return !inline_value;
    };
    if (flag == "--help" || flag == "-h") {
      o.help = true;
    } else if (flag == "--insecure-http") {
      if (!needs_none()) return std::nullopt;
      o.insecure_http = true;
    } else if (flag == "--new-token") {
      if (!needs_none()) return std::nullopt;
      o.new_token = true;
    } else if (flag == "--listen" || flag == "--tls-cert" || flag == "--tls-key" || flag == "--downloads") {
      auto v = value();
      if (!v || v->empty()) {
        error = "option " + flag + " needs a value";
        return std::nullopt;
      }
      if (flag == "--listen") {
        if (!parse_listen(*v, o)) {
          error = "bad value for --listen: " + *v + " (expected ADDRESS:PORT, e.g. 0.0.0.0:8765 or [::]:8765)";
          return std::nullopt;
        }
      } else if (flag == "--tls-cert") {
        o.tls_cert = *v;
      } else if (flag == "--tls-key") {
        o.tls_key = *v;
      } else {
        o.downloads = *v;
      }
    } else {
      error = "unknown option " + flag;
      return std::nullopt;
    }
  }
  return o;
}

std::optional<std::string> serve_refusal(const ServeOptions& o) {
  // Checked first, so that everything after this can look at tls_cert alone to know whether there
  // is a full pair.
  if (o.tls_cert.has_value() != o.tls_key.has_value()) {
    return "--tls-cert and --tls-key go together";
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(o.address, ec);
  if (ec) return "cannot listen on " + o.address;
  if (!o.tls_cert && !address.is_loopback() && !o.insecure_http) {
    return "refusing to listen on " + o.address +
           " without TLS: the access token and your downloads would cross the network unencrypted. "
           "Give --tls-cert FILE --tls-key FILE, or --insecure-http on a network you trust.";
  }
  return std::nullopt;
}

std::optional<std::string> serve_token(const fs::path& file, bool renew, std::string& error) {
  if (!renew) {
    if (auto text = read_file(file)) {
      std::string t = *text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
      // Text that fails this test is not an error: control falls through and a new token
      // overwrites the file.
      if (is_token(t)) {
        // Whoever could read it could use it: readable by the user alone.
        ::chmod(file.c_str(), 0600);
        return t;
      }
    }
  }
  std::string token = random_token(kTokenBytes);
  std::error_code ec;
  // The error code is left unread on purpose: if the folder could not be made, the write below
  // fails and reports it.
  fs::create_directories(file.parent_path(), ec);
  auto written = write_file_atomic(file, fs::path(file.string() + ".tmp"), token + "\n", 0600);
  if (!written) {
    error = "cannot keep the access token in " + file.string() + ": " + written.error().message();
    return std::nullopt;
  }
  return token;
}

int run_serve(const std::vector<std::string>& args) {
  std::string error;
  auto options = parse_serve_options(args, error);
  if (!options) {
    std::cerr << "larkspur serve: " << error << "\n" << kServeUsage;
    return 2;
  }
  // Ahead of serve_refusal, so help is printed even beside options that would be refused.
  if (options->help) {
    std::fputs(kServeUsage, stdout);
    return 0;
  }
  if (auto refusal = serve_refusal(*options)) {
    std::cerr << "larkspur serve: " << *refusal << "\n";
    return 2;
  }

  {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(options->address, ec);
    // serve_refusal has passed, so this case can only be reached with --insecure-http.
    if (!ec && !options->tls_cert && !address.is_loopback()) {
      std::cerr << "larkspur serve: warning: plain HTTP on " << options->address
                << ": the access token and your downloads cross the network unencrypted\n";
    }
  }
  move_earlier_user_files();
  const auto dir = settings_dir();
  if (!dir) {
    std::cerr << "larkspur serve: no home folder to keep the settings and the access token in\n";
    return 1;
  }
  const fs::path token_file = *dir / "serve-token";
  auto token = serve_token(token_file, options->new_token, error);
  if (!token) {
    std::cerr << "larkspur serve: " << error << "\n";
    return 1;
  }

  // The downloads folder is the server's own: the option's, else the one it
  // served last time; only the very first start takes the settings' folder.
  // Never what a browser saved.
  const fs::path root_file = *dir / "serve-root";
  fs::path downloads = options->downloads.value_or(fs::path());
  // An empty path stands for "not settled yet". Each source is asked only while it is still empty:
  // the option, the kept file, then the settings.
  if (downloads.empty()) downloads = kept_served_root(root_file).value_or(fs::path());
  if (downloads.empty()) {
    // The defaults supply a "downloadPath" when none is stored. A stored value that is not text
    // leaves the path empty, which the check below rejects.
    const json settings = compute_loaded_settings(SettingsFiles::for_home());
    if (const json* p = json_member(settings, "downloadPath"); p != nullptr && p->is_string()) {
      downloads = p->get<std::string>();
    }
  }
  std::error_code ec;
  // create_directories returns false both for a folder that already exists and for a failure; only
  // the error code tells them apart.
  if (downloads.empty() || (!fs::create_directories(downloads, ec) && ec) || !fs::is_directory(downloads, ec)) {
    std::cerr << "larkspur serve: the downloads folder " << downloads << " is not a folder that can be used\n";
    return 1;
  }
  // Makes the path absolute and resolves links. With "media" given in /srv, "/srv/media" is kept,
  // which meets the leading slash rule of kept_served_root and compares equal at the next start.
  downloads = fs::canonical(downloads, ec);
  // A missing or unusable kept file yields nothing, which differs from every path, so the first
  // start writes it. An unchanged folder causes no write.
  if (kept_served_root(root_file) != downloads) {
    auto kept = write_file_atomic(root_file, fs::path(root_file.string() + ".tmp"), downloads.string() + "\n", 0600);
    if (!kept) {
      std::cerr << "larkspur serve: cannot keep the downloads folder in " << root_file.string() << ": "
                << kept.error().message() << "\n";
      return 1;
    }
  }

  WebAppConfig config;
  config.program = "larkspur serve";
  config.web.face = WebFace::Serve;
  config.web.address = options->address;
  config.web.port = options->port;
  config.web.token = *token;
  // tls_key can be dereferenced in this block because serve_refusal turned down a certificate
  // without a key.
  if (options->tls_cert) {
    namespace ssl = boost::asio::ssl;
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    if (!use_recommended_tls(*tls)) {
      std::cerr << "larkspur serve: this OpenSSL cannot be limited to the recommended TLS suites\n";
      return 1;
    }
    boost::system::error_code tec;
    tls->use_certificate_chain_file(options->tls_cert->string(), tec);
    // The key is read only if the chain loaded, so tec still holds the first failure and one check
    // covers both.
    if (!tec) tls->use_private_key_file(options->tls_key->string(), ssl::context::pem, tec);
    if (tec) {
      std::cerr << "larkspur serve: cannot use the TLS certificate and key: " << tec.message() << "\n";
      return 1;
    }
    config.web.tls = std::move(tls);
  }
  config.served_root = downloads;
  config.state_paths = StartupPaths::for_server();
  config.own_download_list = true;
  // Captured by value, so the callback does not depend on the locals of run_serve.
  config.announce = [token_file, downloads, o = *options](const WebHost& host) {
    std::string url = shown_url(host, o);
    // The token is a password: shown on a terminal, where the user copies
    // it, and never written into a service's log.
    if (::isatty(STDOUT_FILENO) != 0) {
      std::printf("larkspur serve: open %s\n", url.c_str());
      std::printf("larkspur serve: access token %s\n", host.token().c_str());
    } else {
      // Without "?token=" in it, find gives npos and the whole address is kept.
      url = url.substr(0, url.find("?token="));
      std::printf("larkspur serve: listening on %s\n", url.c_str());
      std::printf("larkspur serve: open it with ?token=TOKEN once; the token is in %s\n", token_file.c_str());
    }
    std::printf("larkspur serve: downloads go to %s\n", downloads.c_str());
    // Output to a pipe or file is fully buffered, so without the flush these lines could stay
    // unseen while the server runs.
    std::fflush(stdout);
  };
  return run_web_app(std::move(config));
}

}  // namespace lk
