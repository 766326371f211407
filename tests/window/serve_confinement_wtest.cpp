// `larkspur serve` keeps to its folder and holds up against strangers,
// driven from outside: the installed program with a HOME of its own, a
// stand-in yt-dlp that names its files by yt-dlp's own rules (it expands
// "~" and "$VARS" as yt-dlp does), a browser's calls over the page's
// socket, raw connections that misbehave, and openssl's own client.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "core/confined_dirs.hpp"
#include "downloads/downloads.hpp"
#include "downloads/download_store.hpp"
#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"
#include "support/web_client.hpp"
#include "window/program_launch.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kStandIn = fs::path(LARKSPUR_TEST_FIXTURES) / "serve" / "ytdlp-paths";

// Every file (and folder, with `folders`) under `dir`, relative to it,
// leaving out `skip`.
std::set<std::string> tree(const fs::path& dir, const std::vector<fs::path>& skip, bool folders = true) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    bool skipped = false;
    for (const auto& s : skip) {
      if (it->path() == s) {
        it.disable_recursion_pending();
        skipped = true;
      }
    }
    if (skipped || (!folders && it->is_directory(ec))) continue;
    out.insert(it->path().lexically_relative(dir).string());
  }
  return out;
}

// The processor time (user + system, in clock ticks) a process has used.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

// A line of /proc/PID/status in kB ("VmHWM", "VmRSS").
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// A raw loopback connection.
int connect_to(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed the connection (read ends or fails).
bool closed_by_server(int fd) {
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// openssl's own client: does a TLS 1.2 handshake with only `suite` offered succeed?
bool tls12_handshake(unsigned short port, const std::string& suite) {
  const std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                          " -tls1_2 -cipher " + suite + " </dev/null >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct ServeConfinement : ::testing::Test {
  test::TempHome home;
  test::TempDir tmp;
  fs::path root = tmp.path() / "Music";
  fs::path cwd = tmp.path() / "cwd";  // where the server runs

  struct Running {
    pid_t pid = 0;
    unsigned short port = 0;
    std::string token;
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  };
  std::vector<pid_t> started;

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(cwd);
    write_settings(root);
  }
  void TearDown() override {
    for (pid_t p : started) stop(p);
  }

  void write_settings(const fs::path& download_path) {
    json s = {{"ytdlpPath", kStandIn.string()}, {"downloadPath", download_path.string()}};
    test::write_text(home.settings_file(), s.dump());
  }

  std::string kept_token() const {
    std::string t = test::read_text(home.settings_dir() / "serve-token");
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }

  // Starts `larkspur serve` on a port of its own choosing, in `cwd`, and
  // waits until it listens. `prefix`: a program it runs under (prlimit).
  Running start(const std::vector<std::string>& extra, const fs::path& log,
                const std::vector<std::string>& prefix = {}) {
    fs::remove(log);
    std::vector<std::string> args = {"-C", cwd.string()};
    args.insert(args.end(), prefix.begin(), prefix.end());
    args.push_back(LARKSPUR_PROGRAM);
    args.push_back("serve");
    args.push_back("--listen");
    args.push_back("127.0.0.1:0");
    args.insert(args.end(), extra.begin(), extra.end());
    Running r;
    r.pid = test::start_program("/usr/bin/env", args, log,
                                test::environment_for_home(home.path(), {"DISPLAY=", "WAYLAND_DISPLAY="}));
    EXPECT_GT(r.pid, 0);
    started.push_back(r.pid);
    std::string text;
    const bool up = test::wait_until(
        [&] {
          text = test::read_text(log);
          return text.find("listening on ") != std::string::npos;
        },
        30s);
    EXPECT_TRUE(up) << text;
    const auto at = text.find("127.0.0.1:", text.find("listening on "));
    if (at != std::string::npos) r.port = static_cast<unsigned short>(std::stoi(text.substr(at + 10)));
    r.token = kept_token();
    return r;
  }

  static int stop(pid_t& pid) {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int st = 0;
    const bool ended = test::wait_until([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 20s);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
    pid = 0;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  void stop(Running& r) {
    std::erase(started, r.pid);
    stop(r.pid);
  }

  // The files the server keeps for itself, left out of the walks.
  std::vector<fs::path> own_files() const { return {root, home.settings_dir(), home.data_dir()}; }
};

TEST_F(ServeConfinement, DownloadsStayInsideTheFolderWhateverTheBrowserSends) {
  const fs::path dollar = root / "$HOME";
  fs::create_directories(dollar);
  fs::create_directories(tmp.path() / "elsewhere");
  test::write_text(tmp.path() / "elsewhere" / "escaped.mp3", "not the server's");
  const auto before_tmp = tree(tmp.path(), own_files());
  const auto before_home = tree(home.path(), own_files(), false);

  test::TempDir logs;
  auto server = start({"--downloads", root.string()}, logs.path() / "serve.log");
  test::BridgeClient page(server.port, server.token, server.origin());

  struct Case {
    std::string what;
    std::string id, title, output;
    std::string error;  // empty: it completes
    fs::path folder;    // where the file must be
    std::string name;   // its name ("" when only the folder is known)
  };
  const std::string canon = fs::canonical(root).string();
  const std::vector<Case> cases = {
      {"an id that climbs out, no title, a link without an id", "../../elsewhere/escaped", "/", canon, "", root, ""},
      {"an id naming a file elsewhere", "../elsewhere/escaped", "/", canon, "", root, ""},
      {"a title that is a variable and a folder", "t-home", "$HOME/planted", canon, "", root, "HOME planted.mp3"},
      {"a title in braces", "t-pwd", "${PWD}x", canon, "", root, "{PWD}x.mp3"},
      {"a folder named after a variable", "f-dollar", "In Dollars", dollar.string(), "", dollar, "In Dollars.mp3"},
      {"the current folder", "dot", "Dot", ".", "", root, "Dot.mp3"},
      {"a folder inside, relative", "rel", "Relative", "$HOME", "", dollar, "Relative.mp3"},
      {"no folder", "empty", "Empty", "", std::string(kNoDownloadFolder), {}, ""},
      {"a folder elsewhere", "etc", "Etc", "/etc", std::string(kOutsideServedFolder), {}, ""},
      {"the folder above", "up", "Up", "..", std::string(kOutsideServedFolder), {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json reply = page.call("start_download", {{"downloadId", c.id},
                                              {"url", "https://example.org/a.mp3"},
                                              {"format", "mp3"},
                                              {"quality", "best"},
                                              {"outputPath", c.output},
                                              {"title", c.title}});
    if (!c.error.empty()) {
      EXPECT_EQ(reply.value("error", ""), c.error) << reply.dump();
      continue;
    }
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    auto done = page.wait_event("download_complete", 30s, c.id);
    ASSERT_TRUE(done) << "no download_complete for " << c.id;
    const fs::path file = (*done)["payload"]["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), fs::canonical(c.folder));
    if (!c.name.empty()) {
      EXPECT_EQ(file.filename(), c.name);
    }
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // The id is never a name: a stem of its own, the same for the same id.
  EXPECT_TRUE(fs::exists(root / (fallback_stem("../../elsewhere/escaped") + ".mp3")));

  // Nothing appeared outside the folder: not beside it, not in the server's
  // home, not where it runs.
  EXPECT_EQ(tree(tmp.path(), own_files()), before_tmp);
  // (The server makes its own folders in its home: only files count there.)
  EXPECT_EQ(tree(home.path(), own_files(), false), before_home);
  EXPECT_TRUE(fs::is_empty(cwd));
}

TEST_F(ServeConfinement, ABrowserCannotChangeWhatTheServerKeeps) {
  const fs::path log = tmp.path() / "serve.log";
  auto server = start({"--downloads", root.string()}, log);
  const std::string canon = fs::canonical(root).string();
  {
    test::BridgeClient page(server.port, server.token, server.origin());
    json refused = page.call("save_settings", {{"settings", json::array()}});
    EXPECT_EQ(refused.value("error", ""), "Settings must be a JSON object") << refused.dump();
    json loaded = page.call("load_settings", json::object())["ok"];
    EXPECT_EQ(loaded.value("ytdlpPath", ""), kStandIn.string());

    json wanted = loaded;
    wanted["ytdlpPath"] = "/bin/sh";
    wanted["downloadPath"] = "/etc";
    wanted["useBrowserCookiesForDownloads"] = true;
    wanted["useBrowserCookiesForSearch"] = true;
    wanted["maxConcurrentDownloads"] = 1000;
    wanted["theme"] = "dark";
    json saved = page.call("save_settings", {{"settings", wanted}});
    EXPECT_TRUE(saved.contains("ok")) << saved.dump();
    json now = page.call("load_settings", json::object())["ok"];
    EXPECT_EQ(now.value("ytdlpPath", ""), kStandIn.string());
    EXPECT_EQ(now.value("downloadPath", ""), canon);
    EXPECT_FALSE(now.value("useBrowserCookiesForDownloads", false));
    EXPECT_FALSE(now.value("useBrowserCookiesForSearch", false));
    EXPECT_EQ(now.value("maxConcurrentDownloads", 0), 10);
    EXPECT_EQ(now.value("theme", ""), "dark");  // the rest is the page's own
  }
  stop(server);

  // The next start without --downloads serves the same folder, whatever the
  // settings say by then (a browser, or the desktop program, chose another).
  write_settings("/etc");
  struct stat st {};
  ASSERT_EQ(::stat((home.settings_dir() / "serve-root").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto again = start({}, log);
  test::BridgeClient page(again.port, again.token, again.origin());
  json listed = page.call("list_folders", json::object());
  EXPECT_EQ(listed["ok"].value("root", ""), canon) << listed.dump();
  EXPECT_EQ(page.call("list_folders", {{"path", "/etc"}}).value("error", ""), kNoSuchFolder);
}

TEST_F(ServeConfinement, TheServerKeepsItsOwnDownloadListAndLeavesTheDesktopsAlone) {
  const fs::path log = tmp.path() / "serve.log";
  // The desktop program is downloading: its list records a running yt-dlp.
  pid_t desktop_child = ::fork();
  if (desktop_child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(test::wait_until([&] { return process_start_time(desktop_child).has_value(); }, 5s));
  {
    DownloadTable desktop;
    DownloadEntry e;
    e.record.id = "desktop-one";
    e.record.status = DownloadStatus::Downloading;
    e.request.id = "desktop-one";
    e.request.output_path = root.string();
    e.child = ChildMark{desktop_child, *process_start_time(desktop_child)};
    desktop["desktop-one"] = e;
    fs::create_directories(home.data_dir());
    test::write_text(home.data_dir() / "downloads.json", serialize_downloads(desktop));
  }

  const fs::path other = tmp.path() / "Other";
  fs::create_directories(other);
  auto server = start({"--downloads", root.string()}, log);
  {
    test::BridgeClient page(server.port, server.token, server.origin());
    EXPECT_EQ(page.call("get_downloads", json::object())["ok"].size(), 0u);
    json failing = page.call("start_download", {{"downloadId", "will-fail"},
                                                {"url", "https://example.org/fail/a.mp3"},
                                                {"format", "mp3"},
                                                {"quality", "best"},
                                                {"outputPath", root.string()},
                                                {"title", "Failing"}});
    ASSERT_TRUE(failing.contains("ok")) << failing.dump();
    ASSERT_TRUE(page.wait_event("download_error", 30s, "will-fail"));
  }
  // The desktop's yt-dlp still runs: the server never stops another's children.
  EXPECT_EQ(::waitpid(desktop_child, nullptr, WNOHANG), 0);

  // A second server for the same user is refused while the first runs.
  {
    const fs::path second_log = tmp.path() / "second.log";
    pid_t second = test::start_program(LARKSPUR_PROGRAM, {"serve", "--listen", "127.0.0.1:0"}, second_log,
                                       test::environment_for_home(home.path(), {"DISPLAY="}));
    started.push_back(second);
    int st = 0;
    ASSERT_TRUE(test::wait_until([&] { return ::waitpid(second, &st, WNOHANG) == second; }, 20s));
    std::erase(started, second);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(test::read_text(second_log).find("already running"), std::string::npos) << test::read_text(second_log);
  }
  stop(server);

  // Served from another folder, the first folder's downloads do not exist.
  auto moved = start({"--downloads", other.string()}, log);
  {
    test::BridgeClient page(moved.port, moved.token, moved.origin());
    EXPECT_EQ(page.call("get_downloads", json::object())["ok"].size(), 0u);
    for (const char* cmd : {"resume_download", "remove_download"}) {
      SCOPED_TRACE(cmd);
      EXPECT_EQ(page.call(cmd, {{"downloadId", "will-fail"}}).value("error", ""), "No download with id will-fail");
      EXPECT_EQ(page.call(cmd, {{"downloadId", "desktop-one"}}).value("error", ""),
                "No download with id desktop-one");
    }
  }
  stop(moved);
  // ... and back in the first folder it is there again, untouched.
  auto back = start({"--downloads", root.string()}, log);
  test::BridgeClient page(back.port, back.token, back.origin());
  json list = page.call("get_downloads", json::object())["ok"];
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0].value("id", ""), "will-fail");
  EXPECT_EQ(list[0].value("status", ""), "failed");

  ::kill(desktop_child, SIGKILL);
  ::waitpid(desktop_child, nullptr, 0);
}

TEST_F(ServeConfinement, StrangersCannotStallItOrLockTheUserOut) {
  const fs::path log = tmp.path() / "serve.log";
  // 64 file handles: fewer than the connections a stranger opens.
  auto server = start({"--downloads", root.string()}, log, {"/usr/bin/prlimit", "--nofile=64:64", "--"});
  const std::pair<std::string, std::string> cookie{"Cookie", "larkspur_token=" + server.token};
  auto signed_in = [&] {
    test::WebRequest r;
    r.headers = {cookie};
    return test::web_request(server.port, r).status;
  };

  std::vector<int> idle;
  for (int i = 0; i < 70; ++i) {
    const int fd = connect_to(server.port);
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_EQ(idle.size(), 70u);
  // It waits, rather than spinning on the connections it cannot take.
  const long t0 = cpu_ticks(server.pid);
  std::this_thread::sleep_for(2s);  // the measurement window itself
  const long used = cpu_ticks(server.pid) - t0;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "processor ticks used in 2 s: " << used;
  EXPECT_EQ(signed_in(), 200);
  // Connections that never send a request are closed before long.
  EXPECT_TRUE(test::wait_until(
      [&] {
        for (int fd : idle) {
          if (!closed_by_server(fd)) return false;
        }
        return true;
      },
      40s));
  for (int fd : idle) ::close(fd);

  // Request bodies are refused unread: forty strangers sending a megabyte
  // each cost the server no memory to speak of.
  test::WebRequest post;
  post.method = "POST";
  post.headers = {{"Content-Length", "10"}};
  EXPECT_EQ(test::web_request(server.port, post).status, 413);
  const long peak_before = status_kb(server.pid, "VmHWM");
  {
    const std::string body(1000 * 1000, 'x');
    std::vector<std::thread> senders;
    for (int i = 0; i < 40; ++i) {
      senders.emplace_back([&] {
        const int fd = connect_to(server.port);
        if (fd < 0) return;
        const std::string head = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        std::string all = head + body;
        std::size_t sent = 0;
        while (sent < all.size()) {
          const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
      });
    }
    for (auto& t : senders) t.join();
  }
  EXPECT_EQ(signed_in(), 200);
  const long grown = status_kb(server.pid, "VmHWM") - peak_before;
  EXPECT_LT(grown, 16 * 1024) << "peak memory grew by " << grown << " kB";

  // Wrong tokens lock an address out of guessing, never out of signing in;
  // a cookie planted ahead of the right one does not hide it.
  int last = 0;
  for (int i = 0; i < 12; ++i) {
    test::WebRequest r;
    r.target = "/?token=wrong" + std::to_string(i);
    last = test::web_request(server.port, r).status;
  }
  EXPECT_EQ(last, 429);
  EXPECT_EQ(signed_in(), 200);
  test::WebRequest first_visit;
  first_visit.target = "/?token=" + server.token;
  EXPECT_EQ(test::web_request(server.port, first_visit).status, 303);
  test::WebRequest planted;
  planted.headers = {{"Cookie", "larkspur_token=" + std::string(64, 'f') + "; larkspur_token=" + server.token}};
  EXPECT_EQ(test::web_request(server.port, planted).status, 200);
}

TEST_F(ServeConfinement, PagesThatSendTooMuchAreClosed) {
  auto server = start({"--downloads", root.string()}, tmp.path() / "serve.log");
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context ioc;
  beast::websocket::stream<asio::ip::tcp::socket> ws(ioc);
  asio::ip::tcp::resolver resolver(ioc);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(server.port)));
  ws.set_option(beast::websocket::stream_base::decorator(
      [o = server.origin()](beast::websocket::request_type& req) { req.set(beast::http::field::origin, o); }));
  ws.handshake("127.0.0.1:" + std::to_string(server.port), "/bridge?token=" + server.token);
  // The head of a text frame of 1.1 MiB (masked, as a browser's): the
  // server answers it before a byte of the message is read.
  const std::uint64_t size = 1100 * 1024;
  std::string head = {'\x81', '\xFF'};
  for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((size >> shift) & 0xFF));
  head += std::string("\x01\x02\x03\x04", 4);
  beast::error_code ec;
  asio::write(ws.next_layer(), asio::buffer(head), ec);
  ASSERT_FALSE(ec) << ec.message();
  beast::flat_buffer buf;
  ws.read(buf, ec);
  EXPECT_EQ(ec, beast::websocket::error::closed) << ec.message();
  EXPECT_EQ(ws.reason().code, beast::websocket::close_code::too_big);
  // A page of ordinary size still gets in and is answered.
  test::BridgeClient page(server.port, server.token, server.origin());
  EXPECT_TRUE(page.call("get_downloads", json::object()).contains("ok"));
}

TEST_F(ServeConfinement, TlsAsRecommended) {
  struct Key {
    test::CertificateKey key;
    std::vector<std::string> refused;
    std::string accepted;
  };
  const std::vector<Key> keys = {
      {test::CertificateKey::Ec, {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384"}, "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {test::CertificateKey::Rsa,
       {"AES128-SHA", "AES128-GCM-SHA256", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384"},
       "ECDHE-RSA-AES128-GCM-SHA256"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.accepted);
    const fs::path dir = tmp.path() / k.accepted;
    fs::create_directories(dir);
    const auto certs = test::make_test_certificates(dir, k.key);
    auto server = start({"--downloads", root.string(), "--tls-cert", certs.cert.string(), "--tls-key",
                         certs.key.string()},
                        dir / "serve.log");
    for (const auto& suite : k.refused) EXPECT_FALSE(tls12_handshake(server.port, suite)) << suite;
    EXPECT_TRUE(tls12_handshake(server.port, k.accepted));

    test::WebRequest r;
    r.target = "/?token=" + server.token;
    r.ca_file = certs.ca;
    auto first = test::web_request(server.port, r);
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.header("strict-transport-security"), "max-age=63072000");
    // Under TLS the cookie carries the prefix no other origin can set.
    EXPECT_EQ(first.header("set-cookie").rfind("__Host-larkspur_token=" + server.token + ";", 0), 0u)
        << first.header("set-cookie");
    r.target = "/";
    r.headers = {{"Cookie", "__Host-larkspur_token=" + server.token}};
    auto page = test::web_request(server.port, r);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("strict-transport-security"), "max-age=63072000");
    stop(server);
  }
}

}  // namespace
}  // namespace lk
