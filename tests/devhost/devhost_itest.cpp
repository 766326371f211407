#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/devhost_client.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether the host's end of the loopback connection from `client_port` has
// received the client's end of sending: its TCP state is CLOSE_WAIT (08 in
// /proc/net/tcp, where ports are in hexadecimal), or LAST_ACK (09) once the
// host has closed it too.
bool host_end_has_fin(unsigned short host_port, unsigned short client_port) {
  std::ifstream in("/proc/net/tcp");
  char local[8], remote[8];
  std::snprintf(local, sizeof local, ":%04X", host_port);
  std::snprintf(remote, sizeof remote, ":%04X", client_port);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    const auto ends_with = [](const std::string& a, const char* b) {
      const std::size_t n = std::strlen(b);
      return a.size() >= n && a.compare(a.size() - n, n, b) == 0;
    };
    if (ends_with(from, local) && ends_with(to, remote) && (state == "08" || state == "09")) return true;
  }
  return false;
}

TEST(DevHost, LoadsAndSavesSettingsOverTheWebSocket) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  EXPECT_EQ(host.token().size(), 32u);
  test::BridgeClient client(host);

  json loaded = client.call("load_settings", json::object());
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_EQ(loaded["ok"]["downloadPath"], (home.path() / "Downloads" / "YouTube").string());
  EXPECT_TRUE(fs::is_directory(home.path() / "Downloads" / "YouTube"));

  json settings = loaded["ok"];
  settings["theme"] = "light";
  settings["maxConcurrentDownloads"] = 5;
  json saved = client.call("save_settings", {{"settings", settings}});
  EXPECT_TRUE(saved.contains("ok") && saved["ok"].is_null()) << saved.dump();
  auto file = test::home_dirs(home.path()).settings / "settings.json";
  EXPECT_EQ(json::parse(test::read_text(file))["theme"], "light");
  EXPECT_EQ(client.call("load_settings", json::object())["ok"]["maxConcurrentDownloads"], 5);
}

TEST(DevHost, MovesAnEarlierReleasesFilesAndHonoursXdgFolders) {
  test::TempDir home, config;
  const UserDirs earlier = user_dirs(DirLayout::MacOS, home.path());
  test::write_text(earlier.settings / "settings.json", R"({"theme": "light"})");
  test::write_text(earlier.tools / "yt-dlp.manifest.json", "{}");
  // XDG_CONFIG_HOME is set for this run; XDG_DATA_HOME stays unset.
  const UserDirs now = user_dirs(DirLayout::Xdg, home.path(), {config.path().string(), std::nullopt});
  {
    test::DevHostProcess host(home.path(), {}, {"XDG_CONFIG_HOME=" + config.path().string()});
    test::BridgeClient client(host);
    EXPECT_EQ(client.call("load_settings", json::object())["ok"]["theme"], "light");
    auto logged = [&] { return host.stderr_text().find("[larkspur] moved the files of") != std::string::npos; };
    for (int i = 0; i < 100 && !logged(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(logged()) << host.stderr_text();
  }
  EXPECT_EQ(now.settings, config.path() / "larkspur");
  EXPECT_TRUE(fs::exists(now.settings / "settings.json"));
  EXPECT_TRUE(fs::exists(now.tools / "yt-dlp.manifest.json"));
  EXPECT_TRUE(fs::is_empty(earlier.settings));
  EXPECT_TRUE(fs::is_empty(earlier.tools));
}

TEST(DevHost, BadFramesGetErrorRepliesAndTheSocketStaysOpen) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  struct Case {
    std::string frame;
    json expected_id;
  };
  const std::vector<Case> cases = {
      {"not json at all", nullptr},
      {"[1,2,3]", nullptr},
      {R"({"id": 9})", 9},
      {R"({"id": "s", "cmd": 5})", "s"},
      {R"({"id": 10, "cmd": "no_such_command", "args": {}})", 10},
      {R"({"id": 11, "cmd": "save_settings", "args": {}})", 11},
      {R"({"id": 12, "cmd": "load_settings", "args": [1]})", 12},
  };
  for (const auto& c : cases) {
    client.send_raw(c.frame);
    auto reply = client.next_frame(10s);
    ASSERT_TRUE(reply) << c.frame;
    EXPECT_EQ((*reply)["id"], c.expected_id) << c.frame;
    EXPECT_TRUE((*reply)["error"].is_string()) << reply->dump();
    EXPECT_FALSE(reply->contains("ok"));
  }
  EXPECT_TRUE(client.call("load_settings", nullptr).contains("ok"));
  EXPECT_EQ(client.call("shell.app_version", nullptr)["ok"], "1.1.0");
}

TEST(DevHost, RefusesWrongTokensOriginsAndHosts) {
  test::TempDir home;
  test::DevHostProcess host(home.path());
  const std::string good = "/bridge?token=" + host.token();
  const std::string port = std::to_string(host.port());
  using Opt = std::optional<std::string>;
  struct Case {
    std::string target;
    Opt origin, host_header;
    int status;
  } cases[] = {
      // The page's own two origins, on either of the two host names.
      {good, std::nullopt, std::nullopt, 101},
      {good, "http://127.0.0.1:" + port, std::nullopt, 101},
      {good, "http://localhost:" + port, "localhost:" + port, 101},
      {good, "http://localhost:" + port, std::nullopt, 101},
      {good, "http://127.0.0.1:" + port, "localhost:" + port, 101},
      // Tokens and paths.
      {"/bridge", std::nullopt, std::nullopt, 403},
      {"/bridge?token=" + std::string(32, '0'), std::nullopt, std::nullopt, 403},
      {"/other?token=" + host.token(), std::nullopt, std::nullopt, 403},
      // Any other origin.
      {good, "http://evil.example", std::nullopt, 403},
      {good, "https://127.0.0.1:" + port, std::nullopt, 403},
      {good, "http://127.0.0.1:1", std::nullopt, 403},
      {good, "http://localhost", std::nullopt, 403},
      {good, "null", std::nullopt, 403},
      // Any other host name (DNS rebinding), even with the right token and origin.
      {good, std::nullopt, "evil.example:" + port, 403},
      {good, "http://127.0.0.1:" + port, "evil.example:" + port, 403},
      {good, std::nullopt, "127.0.0.1:1", 403},
      {good, std::nullopt, "localhost", 403},
      {good, std::nullopt, "", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::try_upgrade(host.port(), c.target, c.origin, c.host_header), c.status)
        << c.target << " origin " << c.origin.value_or("(none)") << " host " << c.host_header.value_or("(default)");
  }
}

TEST(DevHost, ServesThePageOnlyWithTheTokenAndEndsCleanlyOnSigterm) {
  test::TempDir home, assets;
  test::write_text(assets.path() / "index.html", "<!doctype html><title>t</title>");
  test::write_text(assets.path() / "assets" / "app.js", "console.log(1)");
  test::write_text(home.path() / "secret.txt", "no");
  test::DevHostProcess host(home.path(), {"--assets", assets.path().string()});
  auto get = [&](const std::string& target) {
    std::string cmd = "curl -s -o /dev/null -w '%{http_code} %{content_type}' 'http://127.0.0.1:" +
                      std::to_string(host.port()) + target + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n);
  };
  EXPECT_EQ(get("/?token=" + host.token()), "200 text/html; charset=utf-8");
  EXPECT_EQ(get("/"), "403 text/plain; charset=utf-8");
  EXPECT_EQ(get("/assets/app.js"), "200 text/javascript; charset=utf-8");
  EXPECT_EQ(get("/missing.js").substr(0, 3), "404");
  EXPECT_EQ(get("/../secret.txt").substr(0, 3), "404");
  EXPECT_EQ(get("/assets/%2e%2e/%2e%2e/secret.txt").substr(0, 3), "404");
  int status = host.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A page that goes away while a large reply is still being written: the
// reply's bytes stay valid until the write ends (the sanitizer build would
// stop the host on a read of freed memory), and the host goes on serving.
TEST(DevHost, ADisconnectDuringALargeReplyLeavesTheHostServing) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  using tcp = asio::ip::tcp;
  test::TempDir home;
  test::DevHostProcess host(home.path());
  // The unknown-command error repeats the name: twelve calls with names of
  // almost 1 MiB (the most a page may send at once) make replies of 11 MiB,
  // more than the host's socket buffer holds.
  std::vector<std::string> calls;
  for (int i = 0; i < 12; ++i) {
    calls.push_back(json{{"id", i}, {"cmd", std::string((1 << 20) - 100, 'x')}, {"args", nullptr}}.dump());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    asio::io_context ioc;
    beast::websocket::stream<tcp::socket> ws(ioc);
    // A small window (set before connecting, so it stays small), so that
    // the host's write waits on this reader.
    ws.next_layer().open(tcp::v4());
    ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.port()));
    ws.handshake("127.0.0.1:" + std::to_string(host.port()), "/bridge?token=" + host.token());
    ws.text(true);
    for (const auto& call : calls) ws.write(asio::buffer(call));
    // The reply has begun: its write is in flight.
    char some[1024];
    beast::error_code ec;
    ASSERT_GT(ws.next_layer().read_some(asio::buffer(some), ec), 0u) << ec.message();
    // Gone: the host sees the end of this page's messages while the write
    // still waits; then the reply is read off (as far as the host sends it).
    ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
    ASSERT_TRUE(test::eventually(
        [&] { return host_end_has_fin(host.port(), ws.next_layer().local_endpoint().port()); }));
    while (!ec) ws.next_layer().read_some(asio::buffer(some), ec);
    ws.next_layer().close(ec);
    test::BridgeClient other(host);
    EXPECT_TRUE(other.call("load_settings", nullptr, 10s).contains("ok")) << host.stderr_text();
  }
  const int status = host.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << host.stderr_text();
}

TEST(DevHost, BadFlagsExitWithUsage) {
  test::TempDir home;
  EXPECT_THROW(test::DevHostProcess(home.path(), {"--bogus"}), std::runtime_error);
  EXPECT_THROW(test::DevHostProcess(home.path(), {"--port", "99999"}), std::runtime_error);
}

}  // namespace
}  // namespace lk
