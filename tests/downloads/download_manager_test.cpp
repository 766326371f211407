// The manager's queueing, cancelling and bookkeeping, with the yt-dlp run
// replaced by a controllable stand-in so every interleaving can be forced.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "downloads/download_manager.hpp"
#include "support/async_test.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A stand-in run per download: it reports what the test pushes, and ends
// when the test finishes it or when cancelled.
struct FakeRuns {
  struct Run {
    std::shared_ptr<AsyncEvent> finish = AsyncEvent::create();
    std::optional<Result<DownloadOutcome>> result;
    DownloadRequest request;
    ProgressSink sink;
  };
  std::mutex m;
  std::map<std::string, std::shared_ptr<Run>> by_url;
  std::atomic<int> started{0}, running{0}, max_running{0};

  std::shared_ptr<Run> get(const std::string& url) {
    std::lock_guard lk(m);
    auto& r = by_url[url];
    if (!r) r = std::make_shared<Run>();
    return r;
  }
  void finish(const std::string& url, Result<DownloadOutcome> result) {
    auto r = get(url);
    r->result = std::move(result);
    r->finish->set();
  }
};

struct ManagerFixture : ::testing::Test {
  test::TempHome home;
  test::TempDir out;
  Runtime rt{3};
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::unique_ptr<AppContext> ctx;
  FakeRuns runs;
  std::shared_ptr<DownloadServices> services = std::make_shared<DownloadServices>();
  std::atomic<int> title_queries{0};

  void SetUp() override { start_with_slots(3); }
  // Stop the runtime before the context and the stand-ins go: downloads
  // still waiting in it refer to both.
  void TearDown() override { rt.shutdown(); }

  void start_with_slots(int slots) {
    test::write_text(home.app_dir() / "settings.json", "{\"maxConcurrentDownloads\": " + std::to_string(slots) + "}");
    ctx.reset(new AppContext{rt, build_app_state(), {}, {}, sink});
    services->resolve_ytdlp = [] { return std::string("/fake/yt-dlp"); };
    services->fetch_title = [this](std::string url) -> asio::awaitable<Result<std::string>> {
      ++title_queries;
      if (url.find("bad") != std::string::npos) co_return make_error("ERROR: video unavailable");
      co_return std::string("Fetched Title");
    };
    services->run = [this](DownloadRequest req, ProgressSink ps,
                           std::shared_ptr<AsyncEvent> cancel) -> asio::awaitable<Result<DownloadOutcome>> {
      auto run = runs.get(req.url);
      run->request = req;
      run->sink = ps;
      ++runs.started;
      int now = ++runs.running;
      for (int m = runs.max_running; now > m && !runs.max_running.compare_exchange_weak(m, now);) {}
      ps(ProgressUpdate{10, "1.00MiB/s", "00:09", 0, 0, std::string("downloading")});
      auto which = co_await (run->finish->wait() || cancel->wait());
      --runs.running;
      if (which.index() == 1) co_return make_error("Cancelled");
      co_return *run->result;
    };
  }

  Result<std::string> start(const std::string& id, const std::string& url, std::optional<std::string> title = "Song",
                            std::string format = "mp3") {
    StartRequest r;
    r.id = id;
    r.url = url;
    r.format = format;
    r.quality = "best";
    r.output_path = out.path().string();
    r.title = std::move(title);
    return test::run_sync(rt, [&]() { return start_download(*ctx, r, services); });
  }
  Result<void> cancel(const std::string& id) {
    return test::run_sync(rt, [&]() { return cancel_download(*ctx, id); });
  }
  ojson records() {
    return test::run_sync(rt, [&]() { return get_downloads(*ctx); });
  }
  ojson record(const std::string& id) {
    for (const auto& r : records())
      if (r["id"] == id) return r;
    return nullptr;
  }
  static std::string yt(const std::string& id) { return "https://www.youtube.com/watch?v=" + id; }
  void wait_started(int n) {
    for (int i = 0; i < 3000 && runs.started < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(runs.started.load(), n);
  }
};

TEST_F(ManagerFixture, CompletedDownloadIsIndexedAndTheNextStartIsSkipped) {
  ASSERT_EQ(start("d1", yt("AAAAAAAAAAA")).value(), "d1");
  wait_started(1);
  auto run = runs.get(yt("AAAAAAAAAAA"));
  EXPECT_EQ(run->request.output_template, out.path().string() + "/Song.%(ext)s");
  EXPECT_EQ(run->request.ytdlp_path, "/fake/yt-dlp");
  const std::string file = (out.path() / "Song.mp3").string();
  test::write_text(file, "audio");
  runs.finish(yt("AAAAAAAAAAA"), DownloadOutcome{file, false});
  auto done = sink->wait_event("download_complete", "d1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload, ojson::parse(R"({"id":"d1","path":")" + file + R"(","filename":"Song.mp3"})"));
  auto evs = sink->for_id("d1");
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs.front().name, "download_progress");
  EXPECT_EQ(evs.front().payload.dump(),
            R"({"id":"d1","progress":10.0,"speed":"1.00MiB/s","eta":"00:09","downloaded_bytes":0,"total_bytes":0,"stage":"downloading"})");
  EXPECT_EQ(evs.back().name, "download_complete");

  auto rec = record("d1");
  EXPECT_EQ(rec["status"], "completed");
  EXPECT_EQ(rec["progress"], 100.0);
  EXPECT_EQ(rec["filePath"], file);
  EXPECT_TRUE(rec["completedAt"].get<std::string>().ends_with("Z"));
  // The index is written just after the final event.
  std::string index_text;
  for (int i = 0; i < 2000 && index_text.find("AAAAAAAAAAA") == std::string::npos; ++i) {
    std::this_thread::sleep_for(1ms);
    index_text = test::read_text(home.app_dir() / "download-index.json");
  }
  EXPECT_NE(index_text.find("\\u0000AAAAAAAAAAA\": \"Song.mp3\""), std::string::npos) << index_text;

  // Same video, same folder: skipped at once, no run started.
  ASSERT_TRUE(start("d2", yt("AAAAAAAAAAA")));
  auto skipped = sink->for_id("d2");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].name, "download_skipped");
  EXPECT_EQ(skipped[0].payload["path"], file);
  EXPECT_EQ(record("d2")["status"], "skipped");
  EXPECT_EQ(runs.started.load(), 1);
  EXPECT_FALSE(cancel("d2"));

  // The file is deleted: the stale entry goes and the video downloads again.
  // (A short link to the same video, so that its stand-in run is a new one.)
  fs::remove(file);
  ASSERT_TRUE(start("d3", "https://youtu.be/AAAAAAAAAAA"));
  wait_started(2);
  EXPECT_EQ(test::read_text(home.app_dir() / "download-index.json"), "{}");
}

TEST_F(ManagerFixture, OneSlotKeepsTheSecondPendingAndItsCancelNeverStartsIt) {
  start_with_slots(1);
  ASSERT_TRUE(start("a", yt("BBBBBBBBBBB")));
  wait_started(1);
  ASSERT_TRUE(start("b", yt("CCCCCCCCCCC")));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(record("b")["status"], "pending");
  EXPECT_EQ(runs.started.load(), 1);
  ASSERT_TRUE(cancel("b"));
  ASSERT_TRUE(sink->wait_event("download_cancelled", "b"));
  EXPECT_EQ(record("b")["status"], "cancelled");
  auto evs = sink->for_id("b");
  ASSERT_EQ(evs.size(), 1u);  // nothing but the cancel
  EXPECT_EQ(runs.started.load(), 1);
  EXPECT_EQ(cancel("b").error().message(), "No active download with id b");
  runs.finish(yt("BBBBBBBBBBB"), make_error("ERROR: boom"));
  auto err = sink->wait_event("download_error", "a");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->payload["error"], "ERROR: boom");
  EXPECT_EQ(record("a")["error"], "ERROR: boom");
}

TEST_F(ManagerFixture, TwoStartsOfOneVideoGetNumberedNames) {
  ASSERT_TRUE(start("x1", yt("DDDDDDDDDDD"), "Same Title"));
  ASSERT_TRUE(start("x2", yt("DDDDDDDDDDD") + "&t=5", "Same Title"));
  wait_started(2);
  EXPECT_EQ(runs.get(yt("DDDDDDDDDDD"))->request.output_template, out.path().string() + "/Same Title.%(ext)s");
  EXPECT_EQ(runs.get(yt("DDDDDDDDDDD") + "&t=5")->request.output_template,
            out.path().string() + "/Same Title (2).%(ext)s");
}

TEST_F(ManagerFixture, LinkWithoutIdIsSkippedWhenItsFileExists) {
  test::write_text(out.path() / "Clip.mp4", "x");
  ASSERT_TRUE(start("n1", "http://127.0.0.1:1/clip.mp4", "Clip", "mp4"));
  auto ev = sink->wait_event("download_skipped", "n1");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->payload["path"], (out.path() / "Clip.mp4").string());
  // Emoji-only titles clean to nothing: the download id names the file.
  test::write_text(out.path() / "n2.webm", "x");
  ASSERT_TRUE(start("n2", "http://127.0.0.1:1/other", "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB6", "WEBM"));
  EXPECT_TRUE(sink->wait_event("download_skipped", "n2"));
  EXPECT_EQ(runs.started.load(), 0);
}

TEST_F(ManagerFixture, TitleIsFetchedWhenBlankAndAFailedFetchLeavesNothing) {
  auto bad = start("t1", "https://www.youtube.com/watch?v=bad", "   ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Failed to get video info: ERROR: video unavailable");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(sink->events().empty());
  ASSERT_TRUE(start("t2", yt("EEEEEEEEEEE"), std::nullopt));
  EXPECT_EQ(record("t2")["title"], "Fetched Title");
  EXPECT_EQ(title_queries.load(), 2);
}

TEST_F(ManagerFixture, LateProgressNeverReopensAFinishedRecord) {
  ASSERT_TRUE(start("p1", yt("FFFFFFFFFFF")));
  wait_started(1);
  auto run = runs.get(yt("FFFFFFFFFFF"));
  for (int i = 11; i <= 60; ++i) run->sink(ProgressUpdate{float(i), "s", "e", 0, 0, std::string("downloading")});
  // The record follows the reports in order.
  for (int i = 0; i < 1000 && record("p1")["progress"] != 60.0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(record("p1")["progress"], 60.0);
  runs.finish(yt("FFFFFFFFFFF"), make_error("ERROR: broken"));
  ASSERT_TRUE(sink->wait_event("download_error", "p1"));
  run->sink(ProgressUpdate{99, "s", "e", 0, 0, std::string("downloading")});
  std::this_thread::sleep_for(50ms);
  auto rec = record("p1");
  EXPECT_EQ(rec["status"], "failed");
  EXPECT_EQ(rec["progress"], 60.0);
}

TEST_F(ManagerFixture, AReusedIdStaysCancellable) {
  ASSERT_TRUE(start("same", yt("GGGGGGGGGGG")));
  wait_started(1);
  // The second start with the same id replaces (and so cancels) the first.
  ASSERT_TRUE(start("same", yt("HHHHHHHHHHH")));
  wait_started(2);
  ASSERT_TRUE(sink->wait_event("download_cancelled", "same"));
  std::this_thread::sleep_for(30ms);  // the first run's clean-up has happened
  ASSERT_TRUE(cancel("same"));        // the newer run still has its sender
  EXPECT_TRUE(sink->wait_for([](const auto& evs) {
    int n = 0;
    for (const auto& e : evs) n += e.name == "download_cancelled";
    return n == 2;
  }));
}

TEST_F(ManagerFixture, ManyStartsAndCancelsEndOnceEachWithinTheSlotLimit) {
  start_with_slots(3);
  constexpr int kDownloads = 120;
  for (int i = 0; i < kDownloads; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::string url = "http://127.0.0.1:1/v" + std::to_string(i);
    ASSERT_TRUE(start(id, url, "T" + std::to_string(i)));
  }
  std::mt19937 rng(7);
  for (int i = 0; i < kDownloads; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::string url = "http://127.0.0.1:1/v" + std::to_string(i);
    switch (rng() % 4) {
      case 0: (void)cancel(id); break;
      case 1: runs.finish(url, make_error("ERROR: failed")); break;
      default: runs.finish(url, DownloadOutcome{(out.path() / (id + ".mp3")).string(), false}); break;
    }
  }
  ASSERT_TRUE(sink->wait_for([&](const auto& evs) {
    int finals = 0;
    for (const auto& e : evs) finals += e.name != "download_progress";
    return finals >= kDownloads;
  }, 60s));
  std::this_thread::sleep_for(50ms);
  std::map<std::string, int> finals;
  for (const auto& e : sink->events())
    if (e.name != "download_progress") ++finals[e.payload["id"]];
  EXPECT_EQ(finals.size(), static_cast<std::size_t>(kDownloads));
  for (const auto& [id, n] : finals) EXPECT_EQ(n, 1) << id;
  EXPECT_LE(runs.max_running.load(), 3);
  for (const auto& r : records()) {
    const std::string status = r["status"];
    EXPECT_TRUE(status == "completed" || status == "failed" || status == "cancelled") << r.dump();
  }
}

TEST(OutputExtension, KnownFormatsElseMp4) {
  const std::pair<const char*, const char*> cases[] = {
      {"mp3", "mp3"}, {"MP3", "mp3"}, {"m4a", "m4a"}, {"opus", "opus"}, {"webm", "webm"},
      {"mkv", "mkv"}, {"mp4", "mp4"}, {"flac", "mp4"}, {"", "mp4"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(output_extension(in), want) << in;
}

}  // namespace
}  // namespace lk
