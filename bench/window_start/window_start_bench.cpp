// Start-up time and idle memory of Larkspur against a bare WebKitGTK window
// showing the same page, measured in one run under the same X display.
//   bench_window_start <larkspur> <bare-window> <page-folder> [rounds]
// Start: from the process's start to the page's first paint, seen on the
// screen (the page's own background replacing the window's). Memory: the
// resident memory of the program and every process it started (the web
// view's processes), 5 seconds after the first paint.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window/x11_probe.hpp"

extern char** environ;
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

std::map<int, int> parent_table() {
  std::map<int, int> parents;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parents[std::stoi(name)] = ppid;
  }
  return parents;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The program and all its descendants.
long tree_rss_kib(int root) {
  auto parents = parent_table();
  std::set<int> tree{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parents) {
      if (tree.count(ppid) && !tree.count(pid)) {
        tree.insert(pid);
        grew = true;
      }
    }
  }
  long total = 0;
  for (int pid : tree) total += rss_kib(pid);
  return total;
}

struct Sample {
  double first_paint_ms = -1;
  double rss_mib = 0;
};

Sample measure(const std::vector<std::string>& argv, const fs::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v(*e);
    // The program's folders follow HOME alone, not the caller's XDG folders.
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + home.string());
  // Nothing leaves the machine: outside requests go to a closed loopback port.
  for (const char* k : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    env_text.push_back(std::string(k) + "=http://127.0.0.1:9");
  }
  std::vector<char*> env, args;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  lk::test::X11Probe x;
  Sample s;
  pid_t pid = 0;
  const auto start = clock_type::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) return s;
  posix_spawn_file_actions_destroy(&actions);

  const auto deadline = start + std::chrono::seconds(60);
  std::optional<lk::test::XWindowInfo> win;
  while (clock_type::now() < deadline) {
    if (!win || win->width < 720) win = x.find("Larkspur");
    if (win && win->width >= 720) {
      auto p = x.pixel(win->id, 6, win->height - 6);
      if (p && *p == 0x0c0a09) {
        s.first_paint_ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  if (s.first_paint_ms >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    s.rss_mib = tree_rss_kib(pid) / 1024.0;
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, WNOHANG);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <larkspur> <bare-window> <page-folder> [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  char tmpl[] = "/tmp/larkspur-bench-XXXXXX";
  const fs::path home = mkdtemp(tmpl);

  std::vector<double> app_ms, bare_ms, app_mib, bare_mib;
  // One warm-up of each (disk caches, fonts), not counted.
  measure({argv[1]}, home);
  measure({argv[2], argv[3]}, home);
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first so drift affects both alike.
    for (int which : r % 2 == 0 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
      Sample s = which == 0 ? measure({argv[1]}, home) : measure({argv[2], argv[3]}, home);
      if (s.first_paint_ms < 0) {
        std::fprintf(stderr, "%s never painted the page\n", which == 0 ? "larkspur" : "bare window");
        return 1;
      }
      (which == 0 ? app_ms : bare_ms).push_back(s.first_paint_ms);
      (which == 0 ? app_mib : bare_mib).push_back(s.rss_mib);
    }
  }
  fs::remove_all(home);

  const double a_ms = median(app_ms), b_ms = median(bare_ms), a_mib = median(app_mib), b_mib = median(bare_mib);
  std::printf("rounds: %d (medians)\n", rounds);
  std::printf("start to first paint: larkspur %.0f ms, bare window %.0f ms, ratio %.3f (goal <= 1.20)\n", a_ms, b_ms,
              a_ms / b_ms);
  std::printf("idle resident memory: larkspur %.1f MiB, bare window %.1f MiB, ratio %.3f (goal <= 1.15)\n", a_mib,
              b_mib, a_mib / b_mib);
  return 0;
}
