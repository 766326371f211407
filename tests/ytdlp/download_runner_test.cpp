// The download run against fake yt-dlp programs, for what the real one
// cannot be made to do: stage lines, long standard error, death by a signal,
// no printed path, invalid UTF-8, Windows paths, hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "support/progress_updates.hpp"
#include "support/async_test.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"
#include "ytdlp/download_runner.hpp"
#include "ytdlp/line_reader.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

struct FakeRun {
  Result<DownloadOutcome> result = make_error("not run");
  std::vector<ProgressUpdate> reports;
};

class DownloadRunnerTest : public ::testing::Test {
 protected:
  Runtime rt{2, 2};
  test::TempDir bin, out;

  DownloadRequest request(const fs::path& ytdlp) {
    DownloadRequest req;
    req.url = "https://www.youtube.com/watch?v=abc";
    req.format = "mp3";
    req.quality = "best";
    req.output_template = (out.path() / "Song.%(ext)s").string();
    req.ytdlp_path = ytdlp.string();
    return req;
  }

  // No deno and no ffmpeg anywhere: an audio run needs neither.
  FakeRun run(const DownloadRequest& req, std::shared_ptr<AsyncEvent> cancel = nullptr, bool cancel_on_report = false) {
    FakeRun r;
    r.result = test::run_sync(rt, [&]() -> asio::awaitable<Result<DownloadOutcome>> {
      co_return co_await run_download(
          req,
          [&](const ProgressUpdate& u) {
            r.reports.push_back(u);
            if (cancel_on_report && cancel) cancel->set();
          },
          cancel, YtdlpLookup{});
    });
    return r;
  }
};

using test::downloading;
using test::stage;

std::string last_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) {
    if (i > from) s += "\n";
    s += "error line " + std::to_string(i);
  }
  return s;
}

TEST_F(DownloadRunnerTest, OutcomesOfFakeRuns) {
  const std::string tmpl = (out.path() / "Song.%(ext)s").string();
  struct Case {
    std::string fixture;
    std::optional<std::string> path;   // success: the outcome's path
    bool skipped = false;
    std::string error;                 // failure: the whole text
    std::vector<ProgressUpdate> reports;
  } cases[] = {
      {"stages", "/tmp/out/video.mp4", false, "",
       {downloading(0, "", ""), downloading(12.5f, "1.25MiB/s", "00:07"), downloading(100, "9.50MiB/s", "00:00"), stage("merging"),
        stage("converting"), stage("metadata"), stage("thumbnail")}},
      {"no-path", tmpl, false, "", {downloading(50, "1.00MiB/s", "00:01"), downloading(100, "1.00MiB/s", "00:00")}},
      // A path that is not absolute here is one relative to the output
      // folder, where yt-dlp runs.
      {"drive-path", (out.path() / "C:\\Users\\me\\Music\\song.mp3").string(), false, "", {}},
      {"already", "/music/Artist - Song.mp3", true, "", {}},
      {"stderr-45", std::nullopt, false, "yt-dlp failed (exit 3). Last stderr:\n" + last_lines(16, 45), {}},
      {"killed", std::nullopt, false, "yt-dlp failed (killed by signal). Last stderr:\nabout to die",
       {downloading(10, "1.00MiB/s", "00:01")}},
      {"fail-quiet", std::nullopt, false, "yt-dlp failed (exit 1). Last stderr:\n(no stderr output)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto ytdlp = test::install_fake_ytdlp(bin.path(), c.fixture);
    FakeRun r = run(request(ytdlp));
    if (c.path) {
      ASSERT_TRUE(r.result) << r.result.error().message();
      EXPECT_EQ(r.result->path, *c.path);
      EXPECT_EQ(r.result->skipped, c.skipped);
    } else {
      ASSERT_FALSE(r.result);
      EXPECT_EQ(r.result.error().message(), c.error);
    }
    EXPECT_EQ(r.reports, c.reports);
  }
  // The working folder is made beside the output and left in place.
  EXPECT_TRUE(fs::is_directory(out.path() / "larkspur-ytdlp"));
}

TEST_F(DownloadRunnerTest, InvalidUtf8EndsTheRunAndTheProcess) {
  const auto ytdlp = test::install_fake_ytdlp(bin.path(), "bad-utf8");
  const auto started = std::chrono::steady_clock::now();
  FakeRun r = run(request(ytdlp));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(), std::string(INVALID_UTF8_ERROR));
  EXPECT_EQ(r.reports, (std::vector<ProgressUpdate>{downloading(10, "1.00MiB/s", "00:01")}));
  auto pid = test::wait_for_pid_file(ytdlp);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));
  // It did not wait for the fake's 30-second sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A yt-dlp gone wrong that writes without end on one line: the run stops it
// with a clear error once the line passes the limit, and does not wait.
TEST_F(DownloadRunnerTest, AnEndlessLineEndsTheRunAndTheProcess) {
  const auto ytdlp = test::install_fake_ytdlp(bin.path(), "endless-line");
  const auto started = std::chrono::steady_clock::now();
  FakeRun r = run(request(ytdlp));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message(),
            "output line longer than " + std::to_string(LineReader::kDefaultMaxLine) + " bytes");
  auto pid = test::wait_for_pid_file(ytdlp);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_ended(*pid));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(test::count_processes_with(bin.path().string()), 0u);
}

// A run stopped from outside ends its yt-dlp and what yt-dlp started (as
// yt-dlp starts ffmpeg for merging and conversion), whether they end on
// SIGTERM or need SIGKILL, and whether the run is cancelled (it then says so)
// or abandoned by its task (as when a command's caller goes away).
TEST_F(DownloadRunnerTest, AStoppedRunEndsItsProcessesWhateverStopsIt) {
  enum class Stop { CancelOnFirstReport, CancelBeforeStart, AbandonOnFirstReport };
  struct Case {
    const char* fixture;  // "hang" starts nothing; the spawners start a helper
    Stop stop;
  };
  const Case cases[] = {
      {"hang", Stop::CancelOnFirstReport},
      {"spawner", Stop::CancelOnFirstReport},
      {"spawner-stubborn", Stop::CancelOnFirstReport},
      {"spawner", Stop::CancelBeforeStart},
      {"spawner", Stop::AbandonOnFirstReport},
      {"spawner-stubborn", Stop::AbandonOnFirstReport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " stop " + std::to_string(static_cast<int>(c.stop)));
    test::TempDir dir;
    const auto ytdlp = test::install_fake_ytdlp(dir.path(), c.fixture);
    const DownloadRequest req = request(ytdlp);
    const auto started = std::chrono::steady_clock::now();
    if (c.stop == Stop::AbandonOnFirstReport) {
      auto first_report = AsyncEvent::create();
      bool abandoned = test::run_sync(rt, [&]() -> asio::awaitable<bool> {
        ProgressSink report = [&](const ProgressUpdate&) { first_report->set(); };
        auto download = run_download(req, report, nullptr, YtdlpLookup{});
        auto reported = first_report->wait();
        auto either = std::move(download) || std::move(reported);
        auto winner = co_await std::move(either);
        co_return winner.index() == 1;
      });
      EXPECT_TRUE(abandoned);
    } else {
      auto cancel = AsyncEvent::create();
      if (c.stop == Stop::CancelBeforeStart) cancel->set();
      FakeRun r = run(req, cancel, /*cancel_on_report=*/c.stop == Stop::CancelOnFirstReport);
      ASSERT_TRUE(r.result) << r.result.error().message();
      EXPECT_TRUE(r.result->cancelled);
      EXPECT_EQ(r.reports.size(), c.stop == Stop::CancelOnFirstReport ? 1u : 0u);
    }
    // Stopped, not waited out: the fakes run until killed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    if (c.stop != Stop::CancelBeforeStart) {
      auto pid = test::wait_for_pid_file(ytdlp);
      ASSERT_TRUE(pid);
      EXPECT_TRUE(test::process_ended(*pid));
      if (std::string_view(c.fixture) == "hang") {
        EXPECT_TRUE(test::process_gone(*pid));  // reaped, too
      } else {
        auto helper = test::wait_for_pid_file(ytdlp.string() + ".child");
        ASSERT_TRUE(helper);
        EXPECT_TRUE(test::process_ended(*helper));
      }
    }
    // Killed before or after it wrote any pid file, nothing started from the
    // program's folder is left (each process of a fake has it in its command
    // line).
    EXPECT_TRUE(test::eventually([&] { return test::count_processes_with(dir.path().string()) == 0; }, 3s))
        << test::count_processes_with(dir.path().string()) << " left";
  }
}

TEST_F(DownloadRunnerTest, StartFailures) {
  DownloadRequest missing = request(bin.path() / "no-such-yt-dlp");
  EXPECT_EQ(run(missing).result.error().message(), "Failed to spawn yt-dlp process");
  DownloadRequest not_in_path = request("larkspur-no-such-program");
  EXPECT_EQ(run(not_in_path).result.error().message(), "Failed to spawn yt-dlp process");
  // Command-line errors come before any start.
  DownloadRequest video = request(bin.path() / "no-such-yt-dlp");
  video.format = "mp4";
  EXPECT_EQ(run(video).result.error().message(), std::string(FFMPEG_REQUIRED_ERROR));
}

}  // namespace
}  // namespace lk
