// One Larkspur per session: a second launch hands its link to the running
// window and ends. Runs under a session D-Bus of its own (dbus-run-session),
// where the application's name is registered.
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
namespace fs = std::filesystem;

// Managed tools that make the page ready without a network: a yt-dlp that
// answers its version and writes every other call's arguments to a log, a
// deno that answers its version, and the system's ffmpeg.
void place_tools(const test::TempHome& home, const fs::path& calls) {
  const fs::path tools = home.tool_dir();
  fs::create_directories(tools);
  test::write_text(tools / "yt-dlp",
                   "#!/bin/sh\n"
                   "if [ \"$1\" = \"--version\" ]; then echo 2025.01.15; exit 0; fi\n"
                   "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\n"
                   "exit 1\n");
  test::write_fake_deno(tools / "deno");
  for (const char* name : {"yt-dlp", "deno"}) fs::permissions(tools / name, fs::perms::owner_all);
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
}

TEST(Instance, ASecondLaunchHandsItsLinkToTheFirstWindowAndEnds) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  test::TempHome home;
  const fs::path calls = home.path() / "ytdlp-calls.log";
  place_tools(home, calls);
  fs::create_directories(test::artifact_dir());
  const fs::path log = test::artifact_dir() / "instance.log";
  fs::remove(log);

  test::ProgramReaper first{test::start_program(LARKSPUR_PROGRAM, {}, log)};
  ASSERT_GT(first.pid, 0);
  test::X11Probe x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(test::wait_until([&] { return x.find("Larkspur").has_value(); }, 30s)) << "no window; see " << log;

  // The second launch ends at once with success and opens no window.
  const std::string link = "https://www.youtube.com/watch?v=jNQXAC9IVRw";
  test::ProgramReaper second{test::start_program(LARKSPUR_PROGRAM, {link}, log)};
  ASSERT_GT(second.pid, 0);
  int status = -1;
  ASSERT_TRUE(test::wait_until([&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; }, 20s))
      << "the second launch did not end; see " << log;
  second.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  // The first window takes the link as a paste: the page asks yt-dlp about
  // it. That is the hand-over's last step; one window is all there is then.
  if (embedded::kFileCount > 0) {
    EXPECT_TRUE(test::wait_until([&] { return test::read_text(calls).find(link) != std::string::npos; }, 60s))
        << "the link never reached yt-dlp; calls: " << test::read_text(calls) << "; see " << log;
  }
  EXPECT_EQ(x.count("Larkspur", 100), 1);
  EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first instance ended";
}

}  // namespace
}  // namespace lk
