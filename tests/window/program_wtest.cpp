// The real program, started as a user starts it, in a fresh home folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/embedded_table.hpp"
#include "support/temp_home.hpp"
#include "window/gtk_harness.hpp"
#include "window/program_launch.hpp"
#include "window/x11_probe.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;

TEST(Program, OpensItsWindowPaintsThePageAndEndsOnTerm) {
  test::TempHome home;  // HOME for the program too
  const std::filesystem::path log = test::artifact_dir() / "program.log";
  std::filesystem::create_directories(test::artifact_dir());
  std::filesystem::remove(log);
  // The package's checks point this test at the installed program.
  const char* program = std::getenv("LARKSPUR_PROGRAM_UNDER_TEST");
  if (program == nullptr || *program == '\0') program = LARKSPUR_PROGRAM;
  // The page's tool set-up asks GitHub; every outside request goes to a
  // loopback port where nothing listens instead.
  const pid_t pid = test::start_program(program, {}, log);
  ASSERT_GT(pid, 0);
  test::ProgramReaper reaper{pid};

  test::X11Probe x;
  ASSERT_TRUE(x.ok());
  std::optional<test::XWindowInfo> win;
  ASSERT_TRUE(test::wait_until([&] { return (win = x.find("Larkspur")) && win->width >= 720; }, 30s))
      << "no Larkspur window appeared; see " << log;
  EXPECT_EQ(win->width, 880);
  EXPECT_EQ(win->height, 720);

  // The page's first paint: its dark background replaces the window's own.
  const auto page_bg = [&] {
    auto p = x.pixel(win->id, 6, win->height - 6);
    return p && *p == 0x0c0a09;
  };
  EXPECT_TRUE(test::wait_until(page_bg, 30s)) << "the page never painted";
  // Then the page itself: the header's amber brand mark in the top-left
  // corner (or, when the program carries only its splash page, the splash's
  // mark in the middle).
  const bool built_page = embedded::kFileCount > 0;
  EXPECT_TRUE(test::wait_until(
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
  ASSERT_TRUE(test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 15s)) << "did not end on SIGTERM";
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lk
