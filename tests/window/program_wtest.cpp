// The real program, started as a user starts it, in a fresh home folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/embedded_table.hpp"
#include "support/temp_home.hpp"
#include "window/gtk_harness.hpp"
#include "window/x11_probe.hpp"

extern char** environ;

namespace lk {
namespace {

using namespace std::chrono_literals;

template <class F>
bool wait_until(F f, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(Program, OpensItsWindowPaintsThePageAndEndsOnTerm) {
  test::TempHome home;  // HOME for the program too
  const std::string log = (test::artifact_dir() / "program.log").string();
  std::filesystem::create_directories(test::artifact_dir());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The package's checks point this test at the installed program.
  const char* program = std::getenv("LARKSPUR_PROGRAM_UNDER_TEST");
  if (program == nullptr || *program == '\0') program = LARKSPUR_PROGRAM;
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  // The page's tool set-up asks GitHub; every outside request goes to a
  // loopback port where nothing listens instead.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v(*e);
    if (v.rfind("http_proxy=", 0) == 0 || v.rfind("https_proxy=", 0) == 0 || v.rfind("HTTPS_PROXY=", 0) == 0 ||
        v.rfind("ALL_PROXY=", 0) == 0 || v.rfind("all_proxy=", 0) == 0 || v.rfind("no_proxy=", 0) == 0 ||
        v.rfind("NO_PROXY=", 0) == 0) {
      continue;
    }
    env_text.push_back(v);
  }
  for (const char* k : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    env_text.push_back(std::string(k) + "=http://127.0.0.1:9");
  }
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

  test::X11Probe x;
  ASSERT_TRUE(x.ok());
  std::optional<test::XWindowInfo> win;
  ASSERT_TRUE(wait_until([&] { return (win = x.find("Larkspur")) && win->width >= 720; }, 30s))
      << "no Larkspur window appeared; see " << log;
  EXPECT_EQ(win->width, 880);
  EXPECT_EQ(win->height, 720);

  // The page's first paint: its dark background replaces the window's own.
  const auto page_bg = [&] {
    auto p = x.pixel(win->id, 6, win->height - 6);
    return p && *p == 0x0c0a09;
  };
  EXPECT_TRUE(wait_until(page_bg, 30s)) << "the page never painted";
  // Then the page itself: the header's amber brand mark in the top-left
  // corner (or, when the program carries only its splash page, the splash's
  // mark in the middle).
  const bool built_page = embedded::kFileCount > 0;
  EXPECT_TRUE(wait_until(
      [&] {
        return built_page ? x.region_has(win->id, 8, 8, 40, 32, 0xf59e0b, 40)
                          : x.region_has(win->id, win->width / 2 - 20, win->height / 2 - 20, 40, 40, 0xf59e0b, 40);
      },
      30s))
      << "the page's mark never appeared";
  EXPECT_TRUE(x.save_png(win->id, test::artifact_dir() / "program-window.png"));

  // Start-up made the default download folder in the home folder.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Downloads" / "YouTube"));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15s)) << "did not end on SIGTERM";
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lk
