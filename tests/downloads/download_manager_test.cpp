// The manager's queueing, cancelling and bookkeeping, with the yt-dlp run
// replaced by a controllable stand-in so every interleaving can be forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "downloads/downloads.hpp"
#include "ytdlp/failure.hpp"
#include "support/async_test.hpp"
#include "support/eventually.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A stand-in run per download: it reports 10% at once, then what the test
// pushes, and ends when the test finishes it or when cancelled. It counts as
// started once its own first report is made, so a test's reports always come
// after it.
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

// The events that end a download (one per run).
bool is_final(const std::string& name) { return name != "download_progress" && name != "download_started"; }

struct ManagerFixture : ::testing::Test {
  test::TempHome home;
  test::TempDir out;
  Runtime rt{3};
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<Downloads> downloads;
  FakeRuns runs;
  std::shared_ptr<DownloadServices> services = std::make_shared<DownloadServices>();
  std::atomic<int> title_queries{0};

  void SetUp() override { start_with_slots(3); }
  // End every download (as the program does at shutdown), then the runtime,
  // before the service and the stand-ins go.
  void TearDown() override {
    if (downloads) downloads->stop();
    rt.shutdown();
  }

  // The service as the program starts it, over the test's home.
  void start_with_slots(std::size_t slots) {
    if (downloads) {
      downloads->stop();
      downloads.reset();  // lets go of the list, as a program that ended
    }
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
      int now = ++runs.running;
      for (int m = runs.max_running; now > m && !runs.max_running.compare_exchange_weak(m, now);) {}
      // A "silent" link reports nothing until it ends. A run counts as
      // started after its own first report, so a test's reports follow it.
      if (req.url.find("silent") == std::string::npos)
        ps(ProgressUpdate{10, "1.00MiB/s", "00:09", 0, 0, std::string("downloading")});
      ++runs.started;
      auto which = co_await (run->finish->wait() || cancel->wait());
      --runs.running;
      if (which.index() == 1) co_return DownloadOutcome{{}, false, true};
      co_return *run->result;
    };
    Downloads::Config config;
    config.index_file = home.index_file();
    config.list_file = home.data_dir() / "downloads.json";
    config.slots = slots;
    downloads = Downloads::create(rt, sink, services, config);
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
    return test::run_sync(rt, [&]() { return downloads->start(r); });
  }
  Result<void> cancel(const std::string& id) {
    return test::run_sync(rt, [&]() { return downloads->cancel(id); });
  }
  Result<void> resume(const std::string& id) {
    return test::run_sync(rt, [&]() { return downloads->resume(id); });
  }
  Result<void> remove(const std::string& id, bool delete_files = false) {
    return test::run_sync(rt, [&]() { return downloads->remove(id, delete_files); });
  }
  ojson records() {
    return test::run_sync(rt, [&]() { return downloads->list(); });
  }
  ojson record(const std::string& id) {
    for (const auto& r : records())
      if (r["id"] == id) return r;
    return nullptr;
  }
  static std::string yt(const std::string& id) { return "https://www.youtube.com/watch?v=" + id; }
  void wait_started(int n) {
    ASSERT_TRUE(test::eventually([&] { return runs.started >= n; })) << runs.started.load() << " of " << n << " started";
  }
  // Until `n` tasks are left: a download whose task has ended can send
  // nothing more and change its record no more.
  void wait_tasks_left(std::size_t n) {
    ASSERT_TRUE(test::eventually([&] { return downloads->live_tasks() == n; })) << downloads->live_tasks() << " tasks";
  }
  // Until every progress report made so far is applied to its record or
  // dropped.
  void wait_progress_settled() {
    ASSERT_TRUE(test::eventually([&] { return downloads->progress_in_flight() == 0; }));
  }
  void wait_progress(const std::string& id, double progress) {
    ASSERT_TRUE(test::eventually([&] { return record(id)["progress"] == progress; })) << record(id).dump();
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
  ASSERT_GE(evs.size(), 3u);
  EXPECT_EQ(evs.front().name, "download_started");
  EXPECT_EQ(evs.front().payload.dump(), R"({"id":"d1"})");
  EXPECT_EQ(evs[1].name, "download_progress");
  EXPECT_EQ(evs[1].payload.dump(),
            R"({"id":"d1","progress":10.0,"speed":"1.00MiB/s","eta":"00:09","downloaded_bytes":0,"total_bytes":0,"stage":"downloading"})");
  EXPECT_EQ(evs.back().name, "download_complete");

  auto rec = record("d1");
  EXPECT_EQ(rec["status"], "completed");
  EXPECT_EQ(rec["progress"], 100.0);
  EXPECT_EQ(rec["filePath"], file);
  EXPECT_TRUE(rec["completedAt"].get<std::string>().ends_with("Z"));
  // The index is written just after the final event.
  std::string index_text;
  EXPECT_TRUE(test::eventually([&] {
    index_text = test::read_text(home.index_file());
    return index_text.find("AAAAAAAAAAA") != std::string::npos;
  }));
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
  EXPECT_EQ(test::read_text(home.index_file()), "{}");
}

TEST_F(ManagerFixture, OneSlotKeepsTheSecondPendingAndItsCancelNeverStartsIt) {
  start_with_slots(1);
  ASSERT_TRUE(start("a", yt("BBBBBBBBBBB")));
  wait_started(1);
  ASSERT_TRUE(start("b", yt("CCCCCCCCCCC")));
  EXPECT_EQ(record("b")["status"], "pending");
  ASSERT_TRUE(cancel("b"));
  ASSERT_TRUE(sink->wait_event("download_cancelled", "b"));
  wait_tasks_left(1);  // b's task has ended: had it ever run, it would show now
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
  // Emoji-only titles clean to nothing: a name made from the download id
  // (never the id itself) names the file.
  test::write_text(out.path() / "n2.webm", "x");
  test::write_text(out.path() / (fallback_stem("n2") + ".webm"), "x");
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
  wait_progress_settled();
  EXPECT_EQ(record("p1")["progress"], 60.0);
  runs.finish(yt("FFFFFFFFFFF"), make_error("ERROR: broken"));
  ASSERT_TRUE(sink->wait_event("download_error", "p1"));
  wait_tasks_left(0);
  run->sink(ProgressUpdate{99, "s", "e", 0, 0, std::string("downloading")});
  wait_progress_settled();
  auto rec = record("p1");
  EXPECT_EQ(rec["status"], "failed");
  EXPECT_EQ(rec["progress"], 60.0);
}

TEST_F(ManagerFixture, AReusedIdStaysCancellable) {
  ASSERT_TRUE(start("same", yt("GGGGGGGGGGG")));
  wait_started(1);
  auto first = runs.get(yt("GGGGGGGGGGG"));
  // The second start with the same id replaces (and so cancels) the first.
  ASSERT_TRUE(start("same", yt("HHHHHHHHHHH")));
  wait_started(2);
  ASSERT_TRUE(sink->wait_event("download_cancelled", "same"));  // the first run's own final event
  wait_tasks_left(1);                                           // and its task has ended
  // The record shown is the newer run's, untouched by the first run's end or
  // by a late report of it.
  first->sink(ProgressUpdate{77, "s", "e", 0, 0, std::string("downloading")});
  wait_progress_settled();
  auto rec = record("same");
  EXPECT_EQ(rec["url"], yt("HHHHHHHHHHH"));
  EXPECT_EQ(rec["status"], "downloading");
  EXPECT_EQ(rec["progress"], 10.0);
  ASSERT_TRUE(cancel("same"));  // the newer run still has its sender
  auto finals = [&] {
    std::vector<std::string> names;
    for (const auto& e : sink->events())
      if (is_final(e.name)) names.push_back(e.name);
    return names;
  };
  ASSERT_TRUE(sink->wait_for([](const auto& evs) {
    return std::count_if(evs.begin(), evs.end(), [](const auto& e) { return is_final(e.name); }) >= 2;
  }));
  wait_tasks_left(0);  // no task is left to send a third
  // Two accepted starts, exactly two final events.
  EXPECT_EQ(finals(), (std::vector<std::string>{"download_cancelled", "download_cancelled"}));
  EXPECT_EQ(record("same")["status"], "cancelled");
  EXPECT_EQ(record("same")["url"], yt("HHHHHHHHHHH"));
}

// Progress reaches the page and the record list as the decimals yt-dlp
// printed, not as the wider double nearest to the single-precision value.
TEST_F(ManagerFixture, ProgressKeepsItsShortestDecimalForm) {
  ASSERT_TRUE(start("q", yt("IIIIIIIIIII")));
  wait_started(1);
  auto run = runs.get(yt("IIIIIIIIIII"));
  for (float v : {3.1f, 99.9f}) run->sink(ProgressUpdate{v, "s", "e", 0, 0, std::string("downloading")});
  ASSERT_TRUE(sink->wait_for([](const auto& evs) { return evs.size() >= 4; }));
  auto evs = sink->for_id("q");
  ASSERT_EQ(evs.size(), 4u);  // started, the stand-in's 10, then the two
  EXPECT_NE(evs[2].payload.dump().find(R"("progress":3.1,)"), std::string::npos) << evs[2].payload.dump();
  EXPECT_NE(evs[3].payload.dump().find(R"("progress":99.9,)"), std::string::npos) << evs[3].payload.dump();
  wait_progress_settled();
  EXPECT_NE(record("q").dump().find(R"("progress":99.9,)"), std::string::npos) << record("q").dump();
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
    for (const auto& e : evs) finals += is_final(e.name);
    return finals >= kDownloads;
  }, 60s));
  wait_tasks_left(0);  // no task is left to send more
  std::map<std::string, int> finals;
  for (const auto& e : sink->events())
    if (is_final(e.name)) ++finals[e.payload["id"]];
  EXPECT_EQ(finals.size(), static_cast<std::size_t>(kDownloads));
  for (const auto& [id, n] : finals) EXPECT_EQ(n, 1) << id;
  EXPECT_LE(runs.max_running.load(), 3);
  for (const auto& r : records()) {
    const std::string status = r["status"];
    EXPECT_TRUE(status == "completed" || status == "failed" || status == "cancelled") << r.dump();
  }
}

// Shutdown ends every task, queued or running: each has let go of what it
// held (its frame is gone), the records stay unfinished as "paused" with
// their progress, and no final event is sent; later starts are refused.
TEST_F(ManagerFixture, StoppingEndsEveryTaskAndLeavesThemPaused) {
  start_with_slots(1);
  ASSERT_TRUE(start("r", yt("JJJJJJJJJJJ")));
  wait_started(1);
  ASSERT_TRUE(start("w", yt("KKKKKKKKKKK")));
  wait_progress("r", 10.0);
  const long before = downloads.use_count();
  ASSERT_GE(before, 3);  // each task holds the service
  EXPECT_TRUE(downloads->stop(10s));
  EXPECT_EQ(downloads.use_count(), 1);
  EXPECT_EQ(downloads->live_tasks(), 0u);
  EXPECT_EQ(record("r")["status"], "paused");
  EXPECT_EQ(record("r")["progress"], 10.0);
  EXPECT_EQ(record("w")["status"], "paused");
  for (const auto& e : sink->events()) EXPECT_FALSE(is_final(e.name)) << e.name << " " << e.payload.dump();
  auto refused = start("late", yt("LLLLLLLLLLL"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Larkspur is closing");
  EXPECT_EQ(runs.started.load(), 1);
}

// A restart (shutdown, then a new start-up on the same HOME) brings every
// download back: unfinished ones paused with their progress and their output
// name still theirs; resume runs them again under that name.
TEST_F(ManagerFixture, ARestartKeepsTheQueueAndResumeContinuesUnderTheSameName) {
  start_with_slots(1);
  ASSERT_TRUE(start("r", yt("MMMMMMMMMMM"), "Running"));
  wait_started(1);
  ASSERT_TRUE(start("w", yt("NNNNNNNNNNN"), "Waiting"));
  wait_progress("r", 10.0);
  start_with_slots(1);  // the same HOME, as after a restart

  auto r = record("r");
  EXPECT_EQ(r["status"], "paused");
  EXPECT_EQ(r["progress"], 10.0);
  EXPECT_EQ(r["title"], "Running");
  EXPECT_EQ(record("w")["status"], "paused");
  // Their names stay reserved: another video of the same title gets the next.
  ASSERT_TRUE(start("o", "http://127.0.0.1:1/other", "Running"));
  wait_started(2);
  EXPECT_EQ(runs.get("http://127.0.0.1:1/other")->request.output_template, out.path().string() + "/Running (2).%(ext)s");
  runs.finish("http://127.0.0.1:1/other", make_error("ERROR: no"));
  ASSERT_TRUE(sink->wait_event("download_error", "o"));

  ASSERT_TRUE(resume("r"));
  wait_started(3);
  EXPECT_EQ(runs.get(yt("MMMMMMMMMMM"))->request.output_template, out.path().string() + "/Running.%(ext)s");
  EXPECT_EQ(resume("r").error().message(), "Download r is already running");
  EXPECT_EQ(resume("nope").error().message(), "No download with id nope");
  EXPECT_EQ(remove("r").error().message(), "Download r is running; cancel it first");
  const std::string file = (out.path() / "Running.mp3").string();
  runs.finish(yt("MMMMMMMMMMM"), DownloadOutcome{file, false});
  ASSERT_TRUE(sink->wait_event("download_complete", "r"));
  EXPECT_EQ(record("r")["status"], "completed");
  EXPECT_EQ(resume("r").error().message(), "Download r has already finished");
  // A failed one resumes too.
  {
    std::lock_guard lk(runs.m);
    runs.by_url.erase("http://127.0.0.1:1/other");  // a fresh stand-in run
  }
  ASSERT_TRUE(resume("o"));
  wait_started(4);
  EXPECT_EQ(record("o")["status"], "downloading");
  EXPECT_TRUE(record("o")["error"].is_null());

  ASSERT_TRUE(remove("w"));
  EXPECT_TRUE(record("w").is_null());
  EXPECT_EQ(remove("w").error().message(), "No download with id w");

  // What is stored is what a further restart shows.
  start_with_slots(1);
  EXPECT_EQ(record("r")["status"], "completed");
  EXPECT_EQ(record("o")["status"], "paused");
  EXPECT_TRUE(record("w").is_null());
}

// Removing with deleteFiles deletes that download's partial files in the
// work folder, and nothing else.
TEST_F(ManagerFixture, RemoveDeletesOnlyItsOwnPartialFiles) {
  ASSERT_TRUE(start("d", yt("OOOOOOOOOOO"), "Song"));
  wait_started(1);
  ASSERT_TRUE(cancel("d"));
  ASSERT_TRUE(sink->wait_event("download_cancelled", "d"));
  const fs::path work = out.path() / "larkspur-ytdlp";
  const char* ours[] = {"Song.mp3.part", "Song.f251.webm.part", "Song.mp4.part-Frag3", "Song.temp.mp3", "Song.mp3.ytdl"};
  const char* others[] = {"Song (2).mp3.part", "Song.remix.mp3.part", "Songs.mp3.part", "Other.mp3.part"};
  for (const char* n : ours) test::write_text(work / n, "x");
  for (const char* n : others) test::write_text(work / n, "x");
  test::write_text(out.path() / "Song.mp3", "finished");
  ASSERT_TRUE(remove("d", true));
  for (const char* n : ours) EXPECT_FALSE(fs::exists(work / n)) << n;
  for (const char* n : others) EXPECT_TRUE(fs::exists(work / n)) << n;
  EXPECT_TRUE(fs::exists(out.path() / "Song.mp3"));
}

TEST(OutputExtension, KnownFormatsElseMp4) {
  const std::pair<const char*, const char*> cases[] = {
      {"mp3", "mp3"}, {"MP3", "mp3"}, {"m4a", "m4a"}, {"opus", "opus"}, {"webm", "webm"},
      {"mkv", "mkv"}, {"mp4", "mp4"}, {"flac", "mp4"}, {"", "mp4"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(output_extension(in), want) << in;
}

// How a run ended comes from the run itself, never from its text: a yt-dlp
// failure whose last lines speak of a cancel is a failure, and a cancel is a
// cancel whatever the run says.
TEST_F(ManagerFixture, TheRunSaysWhetherItWasCancelledNotItsText) {
  ASSERT_TRUE(start("f", yt("PPPPPPPPPPP")));
  ASSERT_TRUE(start("c", yt("QQQQQQQQQQQ")));
  wait_started(2);
  runs.finish(yt("PPPPPPPPPPP"), make_error("yt-dlp failed (exit 1). Last stderr:\nERROR: Cancelled by the server"));
  runs.finish(yt("QQQQQQQQQQQ"), DownloadOutcome{{}, false, true});
  ASSERT_TRUE(sink->wait_event("download_error", "f"));
  ASSERT_TRUE(sink->wait_event("download_cancelled", "c"));
  EXPECT_EQ(record("f")["status"], "failed");
  EXPECT_EQ(record("f")["error"], "yt-dlp failed (exit 1). Last stderr:\nERROR: Cancelled by the server");
  EXPECT_EQ(record("c")["status"], "cancelled");
  std::vector<std::string> ends;
  for (const auto& e : sink->for_id("f")) ends.push_back(e.name);
  for (const auto& e : sink->for_id("c")) ends.push_back(e.name);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), "download_cancelled"), 1);
  EXPECT_EQ(std::count(ends.begin(), ends.end(), "download_error"), 1);
}

TEST_F(ManagerFixture, AQueuedDownloadStartsWhenItTakesItsSlot) {
  start_with_slots(1);
  ASSERT_TRUE(start("a", "https://example.org/silent-a.mp3"));
  ASSERT_TRUE(sink->wait_event("download_started", "a"));
  // Running before yt-dlp said anything.
  EXPECT_EQ(record("a")["status"], "downloading");
  EXPECT_EQ(record("a")["progress"], 0);
  ASSERT_TRUE(start("b", "https://example.org/silent-b.mp3"));
  EXPECT_EQ(record("b")["status"], "pending");
  runs.finish("https://example.org/silent-a.mp3", DownloadOutcome{(out.path() / "a.mp3").string()});
  ASSERT_TRUE(sink->wait_event("download_complete", "a"));
  ASSERT_TRUE(sink->wait_event("download_started", "b"));
  EXPECT_EQ(record("b")["status"], "downloading");
  // b said nothing before it had its slot, and started only once.
  const auto evs = sink->for_id("b");
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.front().name, "download_started");
  EXPECT_FALSE(evs.front().payload.contains("recovery"));
  EXPECT_EQ(std::count_if(evs.begin(), evs.end(), [](auto& e) { return e.name == "download_started"; }), 1);
}

TEST_F(ManagerFixture, AFailureCarriesItsKindAndWhatToDo) {
  ASSERT_TRUE(start("k", yt("KKKKKKKKKKK")));
  ASSERT_TRUE(start("o", yt("OOOOOOOOOOO")));
  wait_started(2);
  runs.finish(yt("KKKKKKKKKKK"), Error("yt-dlp failed (exit 1). Last stderr:\nERROR: Private video").of_kind("private"));
  runs.finish(yt("OOOOOOOOOOO"), make_error("Download failed: something odd"));
  auto k = sink->wait_event("download_error", "k");
  auto o = sink->wait_event("download_error", "o");
  ASSERT_TRUE(k && o);
  EXPECT_EQ(k->payload["error"], "yt-dlp failed (exit 1). Last stderr:\nERROR: Private video");
  EXPECT_EQ(k->payload["errorKind"], "private");
  EXPECT_EQ(k->payload["errorHint"], failure_hint(FailureKind::Private, out.path().string()));
  EXPECT_EQ(o->payload["errorKind"], "other");
  // The record keeps them, and a new run forgets them.
  EXPECT_EQ(record("k")["errorKind"], "private");
  EXPECT_EQ(record("k")["errorHint"], k->payload["errorHint"]);
  {
    std::lock_guard lk(runs.m);
    runs.by_url.erase(yt("KKKKKKKKKKK"));  // the next run waits to be finished
  }
  ASSERT_TRUE(resume("k"));
  EXPECT_FALSE(record("k").contains("errorKind"));
  EXPECT_FALSE(record("k").contains("errorHint"));
}

// A failure a newer yt-dlp may cure brings yt-dlp up to date once and runs
// the download once more with it; anything else ends as it is.
TEST_F(ManagerFixture, AFailureANewerYtdlpMayCureIsRetriedOnceAfterAnUpdate) {
  struct Case {
    const char* kind;
    RefreshOutcome refreshed;
    int refreshes, runs;
    const char* end;
    const char* recovery;  // of the second run
  } cases[] = {
      {"botCheck", RefreshOutcome::Updated, 1, 2, "download_complete", "Updated yt-dlp and retried"},
      {"forbidden", RefreshOutcome::Installed, 1, 2, "download_complete", "Installed Larkspur's own yt-dlp and retried"},
      {"ytdlpOutdated", RefreshOutcome::NothingNewer, 1, 1, "download_error", nullptr},
      {"botCheck", RefreshOutcome::NotNow, 1, 1, "download_error", nullptr},
      {"botCheck", RefreshOutcome::UsersOwn, 1, 1, "download_error", nullptr},
      {"private", RefreshOutcome::Updated, 0, 1, "download_error", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " #" + std::to_string(n));
    std::atomic<int> refreshes{0}, attempts{0};
    std::vector<std::string> programs;
    std::mutex m;
    services->resolve_ytdlp = [&] { return refreshes ? std::string("/fake/new-yt-dlp") : std::string("/fake/yt-dlp"); };
    services->refresh_ytdlp = [&, c](std::chrono::steady_clock::time_point) -> asio::awaitable<RefreshOutcome> {
      ++refreshes;
      co_return c.refreshed;
    };
    services->run = [&, c](DownloadRequest req, ProgressSink ps,
                           std::shared_ptr<AsyncEvent>) -> asio::awaitable<Result<DownloadOutcome>> {
      {
        std::lock_guard lk(m);
        programs.push_back(req.ytdlp_path);
      }
      ps(ProgressUpdate{50, "", "", 0, 0, std::string("downloading")});
      if (++attempts == 1) co_return Error("yt-dlp failed (exit 1). Last stderr:\nERROR: no").of_kind(c.kind);
      co_return DownloadOutcome{(out.path() / "done.mp3").string()};
    };
    const std::string id = "r" + std::to_string(n++);
    ASSERT_TRUE(start(id, "https://example.org/" + id + ".mp3"));
    ASSERT_TRUE(sink->wait_event(c.end, id));
    EXPECT_EQ(refreshes.load(), c.refreshes);
    EXPECT_EQ(attempts.load(), c.runs);
    std::vector<ojson> started;
    for (const auto& e : sink->for_id(id))
      if (e.name == "download_started") started.push_back(e.payload);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(c.runs));
    if (c.recovery) {
      EXPECT_EQ(started.back()["recovery"], c.recovery);
      EXPECT_EQ(record(id)["recovery"], c.recovery);
      EXPECT_EQ(programs.back(), "/fake/new-yt-dlp");  // the second run has the new one
    }
    if (std::string(c.end) == "download_error") {
      EXPECT_EQ(record(id)["errorKind"], c.kind);
      const std::string hint = record(id)["errorHint"].get<std::string>();
      EXPECT_EQ(hint.ends_with(kOwnYtdlpHint), c.refreshed == RefreshOutcome::UsersOwn) << hint;
    }
  }
}

// The music options reach the run as they were given, with what the title
// says; yt-dlp's work folder goes once it is empty and no download that may
// still run is kept in the folder.
TEST_F(ManagerFixture, MusicOptionsReachTheRunAndTheIdleWorkFolderGoes) {
  const fs::path work = out.path() / "larkspur-ytdlp";
  fs::create_directories(work);
  StartRequest r;
  r.id = "m";
  r.url = yt("PPPPPPPPPPP");
  r.format = "opus";
  r.quality = "best";
  r.output_path = out.path().string();
  r.title = "Daft Punk - One More Time (Official Video)";
  r.tags.album = "Discovery";
  r.tags.track = 1;
  r.square_cover = true;
  ASSERT_TRUE(test::run_sync(rt, [&]() { return downloads->start(r); }));
  ASSERT_TRUE(start("p", yt("QQQQQQQQQQQ"), "Paused One"));
  wait_started(2);
  const DownloadRequest& seen = runs.get(yt("PPPPPPPPPPP"))->request;
  EXPECT_EQ(seen.tags, r.tags);
  EXPECT_TRUE(seen.square_cover);
  EXPECT_EQ(seen.title_guess.title, "One More Time");
  EXPECT_EQ(seen.title_guess.artist, "Daft Punk");
  EXPECT_FALSE(runs.get(yt("QQQQQQQQQQQ"))->request.square_cover);

  // A cancelled download may resume: its folder's work folder stays.
  ASSERT_TRUE(cancel("p"));
  ASSERT_TRUE(sink->wait_event("download_cancelled", "p"));
  runs.finish(yt("PPPPPPPPPPP"), DownloadOutcome{(out.path() / "One More Time.opus").string(), false});
  ASSERT_TRUE(sink->wait_event("download_complete", "m"));
  EXPECT_TRUE(fs::is_directory(work));
  // Forgotten, the folder is idle, but something is left in it.
  test::write_text(work / "someone else's.part", "x");
  ASSERT_TRUE(remove("p"));
  EXPECT_TRUE(fs::is_directory(work));
  // Empty, it goes when the next download of the folder ends.
  fs::remove(work / "someone else's.part");
  ASSERT_TRUE(start("n", yt("RRRRRRRRRRR"), "Next"));
  wait_started(3);
  runs.finish(yt("RRRRRRRRRRR"), DownloadOutcome{(out.path() / "Next.mp3").string(), false});
  ASSERT_TRUE(sink->wait_event("download_complete", "n"));
  EXPECT_FALSE(fs::exists(work));
  // A link of that name is not a work folder of Larkspur's.
  fs::create_directory_symlink(out.path(), work);
  ASSERT_TRUE(start("l", yt("SSSSSSSSSSS"), "Linked"));
  wait_started(4);
  runs.finish(yt("SSSSSSSSSSS"), DownloadOutcome{(out.path() / "Linked.mp3").string(), false});
  ASSERT_TRUE(sink->wait_event("download_complete", "l"));
  EXPECT_TRUE(fs::is_symlink(work));
}

// A playlist's entry goes into the playlist's folder as "NN - Title", with
// the playlist as its album; the folder's list follows what is there.
TEST_F(ManagerFixture, APlaylistEntryGoesNumberedIntoThePlaylistsFolder) {
  StartRequest r;
  r.id = "p2";
  r.url = yt("TTTTTTTTTTT");
  r.format = "mp3";
  r.quality = "best";
  r.output_path = out.path().string();
  r.title = "Second Song (Official Video)";
  r.playlist = PlaylistPlace{"Road: Trip", 2, 12, std::string("PL1")};
  ASSERT_TRUE(test::run_sync(rt, [&]() { return downloads->start(r); }));
  wait_started(1);
  const fs::path folder = out.path() / "Road Trip";
  const DownloadRequest& seen = runs.get(yt("TTTTTTTTTTT"))->request;
  EXPECT_EQ(seen.output_template, (folder / "02 - Second Song.%(ext)s").string());
  ASSERT_TRUE(seen.album_place);
  EXPECT_EQ(seen.album_place->album, "Road: Trip");
  EXPECT_EQ(seen.album_place->track, 2u);
  EXPECT_EQ(seen.album_place->total, 12u);
  test::write_text(folder / "02 - Second Song.mp3", "audio");
  test::write_text(folder / "01 - First Song.mp3", "audio");
  runs.finish(yt("TTTTTTTTTTT"), DownloadOutcome{(folder / "02 - Second Song.mp3").string(), false});
  ASSERT_TRUE(sink->wait_event("download_complete", "p2"));
  EXPECT_TRUE(test::eventually([&] {
    return fs::exists(folder / "Road Trip.m3u8") &&
           test::read_text(folder / "Road Trip.m3u8") == "#EXTM3U\n01 - First Song.mp3\n02 - Second Song.mp3\n";
  }));

  // A start that fails leaves no folder behind: one whose title cannot be
  // found, and one whose folder's name is taken by a file.
  r.id = "gone";
  r.url = "http://127.0.0.1:1/bad";
  r.title.reset();
  r.playlist = PlaylistPlace{"Never Made", 1, 3, std::nullopt};
  EXPECT_FALSE(test::run_sync(rt, [&]() { return downloads->start(r); }));
  EXPECT_FALSE(fs::exists(out.path() / "Never Made"));
  test::write_text(out.path() / "A File", "not a folder");
  r.title = "Song";
  r.url = "http://127.0.0.1:1/file";
  r.playlist = PlaylistPlace{"A File", 1, 3, std::nullopt};
  auto refused = test::run_sync(rt, [&]() { return downloads->start(r); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("is not a folder"), std::string::npos) << refused.error().message();
  EXPECT_EQ(test::read_text(out.path() / "A File"), "not a folder");
  EXPECT_EQ(record("gone"), nullptr);

  // A name that cleans to nothing, or to a way out, is the playlist's id.
  int n = 0;
  for (const char* title : {"..", "/", ""}) {
    r.id = "odd" + std::to_string(++n);
    r.url = "http://127.0.0.1:1/odd" + std::to_string(n);
    r.playlist = PlaylistPlace{title, 1, 1, std::string("PL/../x")};
    ASSERT_TRUE(test::run_sync(rt, [&]() { return downloads->start(r); })) << title;
  }
  wait_started(4);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(fs::path(runs.get("http://127.0.0.1:1/odd" + std::to_string(i))->request.output_template).parent_path(),
              out.path() / "Playlist PL .. x");
  }
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

// yt-dlp is looked up when a download gets its slot: one installed or
// updated while the download waited in the queue is the one that runs.
TEST_F(ManagerFixture, AQueuedDownloadRunsTheYtdlpInPlaceWhenItsSlotComes) {
  start_with_slots(1);
  std::mutex m;
  std::string current = "/old/yt-dlp";
  services->resolve_ytdlp = [&] {
    std::lock_guard lk(m);
    return current;
  };
  ASSERT_TRUE(start("first", yt("AAAAAAAAAAA")));
  wait_started(1);
  ASSERT_TRUE(start("queued", yt("BBBBBBBBBBB")));
  {
    std::lock_guard lk(m);
    current = "/new/yt-dlp";
  }
  runs.finish(yt("AAAAAAAAAAA"), make_error("ERROR: failed"));
  wait_started(2);
  EXPECT_EQ(runs.get(yt("AAAAAAAAAAA"))->request.ytdlp_path, "/old/yt-dlp");
  EXPECT_EQ(runs.get(yt("BBBBBBBBBBB"))->request.ytdlp_path, "/new/yt-dlp");
  downloads->stop();  // before the lookup's state goes
}

}  // namespace
}  // namespace lk
