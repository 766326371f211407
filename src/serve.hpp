// `larkspur serve`: Larkspur for browsers on a home network, without a
// display. The page and the back end over HTTPS (or plain HTTP on loopback,
// or where the user insists), guarded by a kept access token.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace lk {

struct ServeOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8765;
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  // default: the folder served last time (kept in "serve-root" beside the
  // token), and at the very first start the settings' download folder
  std::optional<std::filesystem::path> downloads;
  bool insecure_http = false;
  bool new_token = false;
  bool help = false;
};

inline constexpr const char* kServeUsage =
    "Usage: larkspur serve [OPTION...]\n"
    "Serve Larkspur to browsers on this machine or your network.\n"
    "\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8765; [::1]:8765 for IPv6)\n"
    "  --tls-cert FILE      certificate chain (PEM) for HTTPS\n"
    "  --tls-key FILE       its private key (PEM)\n"
    "  --downloads DIR      the download folder for every browser\n"
    "                       (default: the one served last time; at the first start,\n"
    "                       the folder in Larkspur's settings)\n"
    "  --insecure-http      allow plain HTTP on an address other than loopback\n"
    "  --new-token          replace the access token (every browser must sign in again)\n"
    "  --help               print this help and exit\n";

// Reads the options after "serve". On a bad one, returns nothing and sets `error`.
std::optional<ServeOptions> parse_serve_options(const std::vector<std::string>& args, std::string& error);

// Nothing when the options may be used as they are; otherwise why not
// (plain HTTP on a network address without --insecure-http, half a TLS pair).
std::optional<std::string> serve_refusal(const ServeOptions& options);

// The kept access token: read from `file`, or made (32 random bytes as hex)
// and written there readable by the user alone when there is none, it is
// not a token, or `renew` asks for a new one.
std::optional<std::string> serve_token(const std::filesystem::path& file, bool renew, std::string& error);

// Limits a server's TLS to the recommended versions and suites. False when
// the library refuses them.
bool use_recommended_tls(boost::asio::ssl::context& tls);

// Runs the server until SIGINT or SIGTERM; the program's exit status.
int run_serve(const std::vector<std::string>& args);

}  // namespace lk
