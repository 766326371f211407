// The cost of keeping the download list on disk.
//
// 1. Write time of a list of 300 downloads (serialised, written to a
//    temporary file, flushed to disk, renamed), against the baseline of the
//    same bytes written plainly (no flush, no rename) in the same run.
// 2. A load of 50 downloads through the download manager, each reporting
//    progress 20 times a second: the writes made per second and the longest
//    one, against the baseline of one write per report (what an uncoalesced
//    store would do).
// Goal: at most 5 writes a second, each under 5 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/file_io.hpp"
#include "downloads/downloads.hpp"
#include "downloads/download_store.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using namespace lk;

// Sorts its own copy and needs at least one value, which the lower limit of 3 rounds in main
// provides. With an even count, such as the default 30, it returns the upper middle value, index
// 15.
static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

static double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Builds a list with every kind of entry the index picks in turn: 300 entries hold 60 of each of
// the five states, so the text includes optional fields such as the error and the completion time.
static DownloadTable list_of(std::size_t n) {
  const auto now = std::chrono::system_clock::now();
  const DownloadStatus kinds[] = {DownloadStatus::Completed, DownloadStatus::Paused, DownloadStatus::Failed,
                                  DownloadStatus::Downloading, DownloadStatus::Cancelled};
  DownloadTable t;
  for (std::size_t i = 0; i < n; ++i) {
    DownloadEntry e;
    const std::string id = "download-" + std::to_string(i) + "-1781490694123";
    e.record.id = id;
    // The last 11 characters stand as the video id and are cut off again below for video_id, so
    // the two lengths must agree. Entry 27 gets eleven times B; the ids repeat after 26 entries,
    // while the download ids stay unique.
    e.record.url = "https://www.youtube.com/watch?v=" + std::string(11, char('A' + i % 26));
    e.record.title = "Artist " + std::to_string(i) + " - A Fairly Long Song Title (Official Music Video) [HD]";
    e.record.format = i % 2 ? "mp3" : "mp4";
    e.record.quality = "best";
    // The divisor must match the number of states in kinds; a larger one would read past the
    // array.
    e.record.status = kinds[i % 5];
    // Gives 0.1 to 99.1, so no value is a whole number.
    e.record.progress = static_cast<float>(i % 100) + 0.1f;
    // One second apart, so no two entries share a creation time.
    e.record.created_at = now + std::chrono::seconds(i);
    if (e.record.status == DownloadStatus::Completed) {
      e.record.file_path = "/home/user/Downloads/YouTube/" + e.record.title + ".mp3";
      e.record.completed_at = now;
    }
    if (e.record.status == DownloadStatus::Failed) e.record.error = "ERROR: [youtube] This video is unavailable";
    e.request.output_path = "/home/user/Downloads/YouTube";
    e.stem = e.record.title;
    e.video_id = e.record.url.substr(e.record.url.size() - 11);
    // The key comes from the local id and not from the entry, which is moved from in this same
    // statement.
    t[id] = std::move(e);
  }
  return t;
}

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to the minimum: 3 rounds here, 1 second
  // below.
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  // 1. Write time of 300 downloads.
  test::TempDir dir;
  auto store = DownloadStore::create(dir.path() / "downloads.json");
  const DownloadTable list = list_of(300);
  std::vector<double> stored, plain, serialised;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    // One start time serves two readings: the first after serialising, the second after the write.
    // The stored figure therefore contains the serialising time.
    auto t0 = Clock::now();
    const std::string text = serialize_downloads(list);
    serialised.push_back(ms_since(t0));
    (void)store->write_text(text);
    stored.push_back(ms_since(t0));
    bytes = text.size();
    // The clock starts again, so the plain write is timed without serialising. It goes to the same
    // folder, and so to the same disk, as the stored one.
    t0 = Clock::now();
    (void)write_file(dir.path() / "plain.json", text);
    plain.push_back(ms_since(t0));
  }
  // The second number is the count of entries read back from the text, and 300 shows that none was
  // lost.
  std::printf("300-entry list: %zu bytes (%zu stored)\n", bytes, parse_downloads(serialize_downloads(list)).value().size());
  std::printf("  stored write (serialise, temp file, fsync, rename): median %.3f ms, max %.3f ms\n", median(stored),
              *std::max_element(stored.begin(), stored.end()));
  std::printf("    of which serialising:                           median %.3f ms\n", median(serialised));
  std::printf("  baseline plain write of the same bytes:            median %.3f ms\n", median(plain));
  // The lower bound keeps the division defined if the plain write measures as zero.
  std::printf("  ratio stored / baseline: %.2f\n", median(stored) / std::max(median(plain), 1e-6));

  // 2. 50 downloads at 20 reports a second, through the manager.
  test::TempHome home;
  Runtime rt(2);
  auto hub = std::make_shared<EventHub>();
  // Atomic because the download coroutines count on the runtime while main reads the total.
  std::atomic<long> reports{0};
  auto services = std::make_shared<DownloadServices>();
  // The run function below ignores this path, so no program of that name has to exist.
  services->resolve_ytdlp = [] { return std::string("/fake/yt-dlp"); };
  services->fetch_title = [](std::string) -> asio::awaitable<Result<std::string>> { co_return std::string("T"); };
  // Stands in for the real runner and only reports progress. It holds seconds and reports by
  // reference, so main must not leave before the downloads end; the wait on live_tasks sees to
  // that.
  services->run = [&](DownloadRequest req, ProgressSink sink,
                      std::shared_ptr<AsyncEvent> cancel) -> asio::awaitable<Result<DownloadOutcome>> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Each step waits 50 ms: 5 seconds make 100 reports per download and 5000 for all 50.
    // Cancelling is noticed at the next step.
    for (int i = 0; i < seconds * 20 && !cancel->is_set(); ++i) {
      timer.expires_after(std::chrono::milliseconds(50));
      co_await timer.async_wait(asio::use_awaitable);
      ++reports;
      // Progress runs from 0 to just under 100 (99 in a 5 second run); the end is told by the
      // returned outcome.
      sink(ProgressUpdate{float(i) / float(seconds * 20) * 100.0f, "1.00MiB/s", "00:10", 0, 0, std::string("downloading")});
    }
    co_return DownloadOutcome{req.output_template, false};
  };
  test::TempDir out;
  Downloads::Config config;
  config.index_file = home.index_file();
  config.list_file = home.data_dir() / "downloads.json";
  config.slots = 50;  // all at once (more than the settings allow: this measures the list)
  auto downloads = Downloads::create(rt, hub, services, config);
  // Read after the manager is created, so writes made while it starts up are not counted.
  const auto writes_before = downloads->store().writes();
  const auto t0 = Clock::now();
  for (int i = 0; i < 50; ++i) {
    StartRequest r;
    r.id = "load-" + std::to_string(i);
    r.url = "http://127.0.0.1:1/v" + std::to_string(i);
    r.format = "mp3";
    r.quality = "best";
    r.output_path = out.path().string();
    r.title = "Track " + std::to_string(i);
    (void)test::run_sync(rt, [&]() { return downloads->start(r); });
  }
  while (downloads->live_tasks() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken before stop(), while the writes are counted after it: a write that stopping causes is
  // counted, but its time is not.
  const double elapsed = ms_since(t0) / 1000.0;
  downloads->stop();
  const auto writes = downloads->store().writes() - writes_before;
  std::printf("50 downloads, 20 reports a second each, for %.1f s:\n", elapsed);
  std::printf("  progress reports: %ld (%.0f a second; the baseline of one write per report)\n", reports.load(),
              reports.load() / elapsed);
  std::printf("  writes: %llu (%.2f a second), longest %.3f ms\n", static_cast<unsigned long long>(writes),
              writes / elapsed, std::chrono::duration<double, std::milli>(downloads->store().longest_write()).count());
  // With 4 writes and 1000 reports a second this prints 0.0040. The lower bound of 1 avoids
  // dividing by zero.
  std::printf("  ratio writes / reports: %.4f\n", static_cast<double>(writes) / std::max(1L, reports.load()));
  // Printed for comparison only; the exit code does not depend on it.
  std::printf("goal: at most 5 writes a second, each under 5 ms\n");
  rt.shutdown();
  return 0;
}
