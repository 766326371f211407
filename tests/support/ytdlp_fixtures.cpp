#include "support/ytdlp_fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lk::test {

namespace fs = std::filesystem;

fs::path install_fake_ytdlp(const fs::path& dir, std::string_view name) {
  const fs::path from = fs::path(LARKSPUR_TEST_FIXTURES) / "ytdlp" / std::string(name);
  const fs::path to = dir / "yt-dlp";
  fs::create_directories(dir);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  return to;
}

// Looks for "<program>.pid" up to 500 times, 10 ms apart, so for about 5 seconds. A file that is
// missing, or created but still empty, fails the read and is tried again.
std::optional<pid_t> wait_for_pid_file(const fs::path& program) {
  const fs::path pid_file = program.string() + ".pid";
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(pid_file);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Signal 0 delivers nothing and only tests for existence. Only ESRCH counts as gone: EPERM means
// the process exists under another user, and a zombie still exists too.
bool process_gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Unlike process_gone(), this also accepts a zombie, which has ended but has not been collected by
// its parent. The deadline is checked after the test, so a limit of zero still gets one look.
bool process_ended(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (process_gone(pid)) return true;
    std::string stat;
    {
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::getline(in, stat);
    }
    // pid (comm) state ...
    const auto close = stat.rfind(')');
    // In "123 (yt-dlp) Z 1" the state is two characters after the ")". The last ")" is searched
    // for because the program's name may contain one itself.
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True only for a process that is running and has no signal waiting other than SIGCHLD. A missing
// status file or an unreadable mask gives false.
bool untouched(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return false;
  bool seen_state = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("State:", 0) == 0) {
      // "State:\tS (sleeping)": a zombie (Z) or a dead one (X) is not running.
      const auto letter = line.find_first_not_of(" \t", 6);
      if (letter == std::string::npos || line[letter] == 'Z' || line[letter] == 'X') return false;
      seen_state = true;
    } else if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      // A mask in hexadecimal, bit n-1 for signal n. The end of a child of
      // its own (SIGCHLD) is no kill.
      unsigned long long mask = 0;
      try {
        mask = std::stoull(line.substr(7), nullptr, 16);
      } catch (const std::exception&) {
        return false;
      }
      // SIGTERM is 15, so its bit is 0x4000 and a mask holding it gives false. Clearing the
      // SIGCHLD bit first keeps a child's normal end from counting.
      if ((mask & ~(1ULL << (SIGCHLD - 1))) != 0) return false;
    }
  }
  return seen_state;
}

// Counts other processes that have `needle` in their command line or a working directory starting
// with it. The second test is on plain text, so "/tmp/a" also matches "/tmp/ab".
std::size_t count_processes_with(std::string_view needle) {
  std::size_t count = 0;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes. The test process is left out because its own arguments
    // or folder could contain the needle.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self) continue;
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      // The arguments are separated by zero bytes, not spaces, so a needle reaching across two
      // arguments does not match.
      cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended while being read
    }
    std::error_code cwd_ec;
    const std::string cwd = fs::read_symlink(entry.path() / "cwd", cwd_ec).string();
    if (cmdline.find(needle) == std::string::npos && (cwd_ec || cwd.rfind(needle, 0) != 0)) continue;
    // A zombie still has a /proc entry but no command line; it is not running.
    ++count;
  }
  return count;
}

// Counts direct children only, without grandchildren or zombies.
std::size_t running_children(pid_t parent) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      std::ifstream in(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      // A process that ends while its file is read fails the read ("No such
      // process"), which the stream reports by throwing.
      continue;
    }
    // pid (comm) state ppid ...
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // From "77 (sh) S 42 ..." this leaves "S 42 ...", so the state reads as "S" and the parent as
    // 42.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z") ++n;
  }
  return n;
}

// Runs ffmpeg directly rather than through a shell, so paths need no quoting. It blocks until the
// clip is made and replaces an existing file.
fs::path make_test_clip(const fs::path& dir, std::string_view name, int seconds) {
  const fs::path out = dir / std::string(name);
  const std::string secs = std::to_string(seconds);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Quiet, no standard input, small picture, tone; the picture and the tone
    // both use codecs that mp4 holds without conversion.
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
             ("testsrc=size=160x120:rate=15:duration=" + secs).c_str(), "-f", "lavfi", "-i",
             ("sine=frequency=440:sample_rate=44100:duration=" + secs).c_str(), "-c:v", "libx264", "-preset",
             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest", out.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Covers a crash, a failed encode and the 127 the child exits with when ffmpeg cannot be
  // started.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::exists(out)) {
    throw std::runtime_error("ffmpeg could not make the test clip");
  }
  return out;
}

// ---------------------------------------------------------------------------

struct MediaServer::Impl {
  fs::path file;
  std::string body;
  // Bytes per second; zero sends the body without pauses.
  std::size_t rate = 0;
  int listen_fd = -1;
  unsigned short port = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> requests{0};
  std::thread acceptor;
  std::mutex m;
  std::vector<std::thread> workers;
  // Starts of the ranges asked for, in order of arrival, including those then answered 404 or 416.
  std::vector<std::size_t> range_starts;

  // Owns `fd` and answers one request on it.
  void serve(int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      // Waking every 200 ms lets a silent connection notice `stop`, so the destructor's join can
      // finish.
      if (::poll(&p, 1, 200) <= 0) {
        if (stop) break;
        continue;
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    if (req.find("\r\n\r\n") == std::string::npos) {
      ::close(fd);
      return;
    }
    // Counted only once the head is complete, so a connection that sends no full request leaves
    // the number unchanged.
    ++requests;
    std::istringstream lines(req);
    std::string method, target;
    lines >> method >> target;
    // Both ends are inclusive, so the default range is the whole body.
    std::size_t from = 0, to = body.size() ? body.size() - 1 : 0;
    bool ranged = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Range: bytes=", 0) == 0 || line.rfind("range: bytes=", 0) == 0) {
        const std::string range = line.substr(13);
        const auto dash = range.find('-');
        from = std::strtoull(range.c_str(), nullptr, 10);
        // With a 1000-byte body, "100-199" gives 100 to 199, while "100-" has no digit after the
        // dash and keeps the last byte, 999. An end past the body is cut to 999.
        if (dash != std::string::npos && dash + 1 < range.size() && std::isdigit(static_cast<unsigned char>(range[dash + 1]))) {
          to = std::min<std::size_t>(std::strtoull(range.c_str() + dash + 1, nullptr, 10), to);
        }
        ranged = true;
        std::lock_guard lock(m);
        range_starts.push_back(from);
      }
    }
    std::string head;
    const std::string path = "/" + file.filename().string();
    if (target != path) {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(fd, head);
      ::close(fd);
      return;
    }
    // Resuming a 1000-byte file at 1000 lands here, because the last valid start is 999.
    if (from > to || from >= body.size()) {
      head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      send_all(fd, head);
      ::close(fd);
      return;
    }
    // The range 100 to 199 is 100 bytes, hence the added one.
    const std::size_t len = to - from + 1;
    std::string type = file.extension() == ".mp3" ? "audio/mpeg" : "video/mp4";
    head = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
           "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(len) +
           "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
    if (ranged) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
              std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    if (!send_all(fd, head) || method == "HEAD") {
      ::close(fd);
      return;
    }
    // A limited rate is sent as 20 pieces a second with 50 ms between them: 100000 becomes pieces
    // of 5000 bytes. The minimum of 1 keeps rates below 20 from giving an empty piece and a loop
    // that never advances.
    const std::size_t chunk = rate == 0 ? len : std::max<std::size_t>(rate / 20, 1);
    for (std::size_t sent = 0; sent < len && !stop;) {
      const std::size_t n = std::min(chunk, len - sent);
      if (!send_all(fd, std::string_view(body).substr(from + sent, n))) break;
      sent += n;
      if (rate != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void accept_loop() {
    while (!stop) {
      pollfd p{listen_fd, POLLIN, 0};
      // The listener is polled for 100 ms at a time, so the loop sees `stop` without needing a
      // last connection to wake it.
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(m);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

// The file is read once, so later changes on disk are not served.
MediaServer::MediaServer(fs::path file, std::size_t bytes_per_second) : impl_(std::make_shared<Impl>()) {
  impl_->file = file;
  std::ifstream in(file, std::ios::binary);
  impl_->body.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  impl_->rate = bytes_per_second;
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0) {
    throw std::runtime_error("media server: cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // The thread holds a plain pointer, which stays valid because ~MediaServer() joins it before
  // impl_ is released.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

std::vector<std::size_t> MediaServer::range_starts() const {
  std::lock_guard lock(impl_->m);
  return impl_->range_starts;
}

// The acceptor is joined first so that no worker can be added after the swap. The workers are
// joined without the lock, since serve() takes it to record a range.
MediaServer::~MediaServer() {
  impl_->stop = true;
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->m);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
}

std::string MediaServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->file.filename().string();
}

std::size_t MediaServer::requests() const { return impl_->requests; }

}  // namespace lk::test
