// Children and their process groups: every child leads a group of its own,
// and every way of stopping one (time limit, shutdown) reaches what it
// started. Programs the opener starts for the user are left running.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/child_registry.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "platform/opener.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Spawner {
  test::TempDir dir;
  fs::path program;
  explicit Spawner(const char* fixture = "spawner") : program(test::install_fake_ytdlp(dir.path(), fixture)) {}
  std::optional<pid_t> pid() const { return test::wait_for_pid_file(program); }
  std::optional<pid_t> helper() const { return test::wait_for_pid_file(program.string() + ".child"); }
};

TEST(ProcessGroups, ATimeLimitStopsTheChildAndWhatItStarted) {
  Runtime rt{2, 2};
  for (const char* fixture : {"spawner", "spawner-stubborn"}) {
    SCOPED_TRACE(fixture);
    Spawner s(fixture);
    ProcessOptions options;
    options.timeout = 1500ms;
    auto out = test::run_sync(rt, [&]() -> asio::awaitable<Result<ProcessOutput>> {
      co_return co_await run_process(s.program, {}, options);
    });
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->timed_out);
    auto pid = s.pid();
    auto helper = s.helper();
    ASSERT_TRUE(pid && helper);
    EXPECT_TRUE(test::process_ended(*pid));
    EXPECT_TRUE(test::process_ended(*helper));
  }
}

TEST(ProcessGroups, ShutdownStopsEveryRunningChildWithItsGroup) {
  Runtime rt{2, 2};
  Spawner gentle("spawner"), stubborn("spawner-stubborn");
  std::atomic<int> finished{0};
  for (const Spawner* s : {&gentle, &stubborn}) {
    asio::co_spawn(
        rt.context(),
        [](fs::path program, std::atomic<int>& done) -> asio::awaitable<void> {
          co_await run_process(program, {});
          ++done;
        }(s->program, finished),
        asio::detached);
  }
  auto a = gentle.pid(), b = stubborn.pid();
  auto ha = gentle.helper(), hb = stubborn.helper();
  ASSERT_TRUE(a && b && ha && hb);
  // Each leads a group of its own, and its helper is in it.
  EXPECT_EQ(::getpgid(*a), *a);
  EXPECT_EQ(::getpgid(*ha), *a);
  EXPECT_EQ(::getpgid(*b), *b);
  EXPECT_EQ(::getpgid(*hb), *b);

  EXPECT_EQ(kill_all_children(), 2);
  for (pid_t p : {*a, *b, *ha, *hb}) EXPECT_TRUE(test::process_ended(p)) << p;
  for (int i = 0; i < 300 && finished < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished, 2);
}

TEST(ProcessGroups, WhatTheOpenerStartedOutlivesTheShutdownKill) {
  Runtime rt{2, 2};
  Spawner opened;
  ASSERT_TRUE(start_detached(rt.executor(), {opened.program.string()}));
  auto pid = opened.pid();
  auto helper = opened.helper();
  ASSERT_TRUE(pid && helper);
  EXPECT_EQ(::getpgid(*pid), *pid);  // its own group, like every child
  kill_all_children();
  // The shutdown kill has been sent when it returns: a kill of either would show now.
  EXPECT_TRUE(test::untouched(*pid));
  EXPECT_TRUE(test::untouched(*helper));
  ::kill(*helper, SIGKILL);
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(test::process_ended(*pid));
}

}  // namespace
}  // namespace lk
