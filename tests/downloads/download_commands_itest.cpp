// Downloads through the dev host, as the page drives them: a real WebSocket
// client, the real yt-dlp and ffmpeg on a loopback clip, and fast fake
// yt-dlp programs for queueing, cancelling and load.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path tool_dir_of(const fs::path& home) { return test::home_dirs(home).tools; }

// Places a fixture program as the managed yt-dlp of `home`.
fs::path install_managed(const fs::path& home, const std::string& fixture) {
  fs::path dir = tool_dir_of(home);
  fs::create_directories(dir);
  fs::path dst = dir / "yt-dlp";
  fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / fixture, dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return dst;
}

json start_args(const std::string& id, const std::string& url, const fs::path& out, const std::string& title) {
  return {{"downloadId", id}, {"url", url},           {"format", "mp3"},
          {"quality", "best"}, {"outputPath", out.string()}, {"title", title}};
}

std::string downloads_file_text(const fs::path& home) {
  return test::read_text(test::home_dirs(home).data / "downloads.json");
}

bool alive(pid_t pid) {
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// The duration ffprobe reports for a media file, in seconds.
double media_duration(const fs::path& file) {
  const std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[128] = {0};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  ::pclose(p);
  return got ? std::atof(buf) : -1;
}

std::size_t line_count(const fs::path& p) {
  std::string t = test::read_text(p);
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
}

TEST(DownloadCommands, RealDownloadCompletesIsIndexedAndIsSkippedNextTime) {
  test::TempDir home, media, out;
  const fs::path clip = test::make_test_clip(media.path(), "clip.mp4", 2);
  test::MediaServer server(clip, 256 * 1024);  // throttled: yt-dlp reports as it goes
  install_managed(home.path(), "youtube-wrapper");
  const fs::path runs = tool_dir_of(home.path()) / "runs.log";
  test::DevHostProcess host(home.path(), {}, {"LARKSPUR_TEST_MEDIA_URL=" + server.url()});
  test::BridgeClient client(host);

  const std::string watch = "https://www.youtube.com/watch?v=AAAAAAAAAAA";
  json reply = client.call("start_download", start_args("d1", watch, out.path(), "Test Song | Official Video"));
  ASSERT_EQ(reply["ok"], "d1") << reply.dump();
  auto done = client.wait_event("download_complete", 120s, "d1");
  ASSERT_TRUE(done) << host.stderr_text();
  const fs::path file = out.path() / "Test Song.mp3";
  EXPECT_EQ((*done)["payload"]["path"], file.string());
  EXPECT_EQ((*done)["payload"]["filename"], "Test Song.mp3");
  EXPECT_GT(fs::file_size(file), 1000u);

  // It started once, then progress, every report with a stage, and nothing
  // after the end.
  bool seen_final = false;
  int progress = 0, started = 0;
  for (const auto& f : client.frames()) {
    if (!f.contains("event") || f["payload"].value("id", "") != "d1") continue;
    if (f["event"] == "download_started") {
      EXPECT_EQ(progress, 0);
      ++started;
    } else if (f["event"] == "download_progress") {
      EXPECT_FALSE(seen_final);
      EXPECT_TRUE(f["payload"].contains("stage"));
      ++progress;
    } else {
      seen_final = true;
    }
  }
  EXPECT_GT(progress, 0);
  EXPECT_EQ(started, 1);

  json listed = client.call("get_downloads", nullptr)["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "completed");
  EXPECT_EQ(listed[0]["title"], "Test Song | Official Video");

  const fs::path index = test::home_dirs(home.path()).data / "download-index.json";
  for (int i = 0; i < 500 && test::read_text(index).find("AAAAAAAAAAA") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(test::read_text(index).find("Test Song.mp3"), std::string::npos);

  // Again: skipped at once with the stored path, yt-dlp not started.
  ASSERT_EQ(client.call("start_download", start_args("d2", watch, out.path(), "Test Song"))["ok"], "d2");
  auto skipped = client.wait_event("download_skipped", 10s, "d2");
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["payload"]["path"], file.string());
  EXPECT_EQ(line_count(runs), 1u);
  EXPECT_EQ(client.call("cancel_download", {{"downloadId", "d2"}})["error"], "No active download with id d2");

  // The file is gone: the next start downloads again.
  fs::remove(file);
  ASSERT_EQ(client.call("start_download", start_args("d3", watch, out.path(), "Test Song"))["ok"], "d3");
  ASSERT_TRUE(client.wait_event("download_complete", 120s, "d3"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(line_count(runs), 2u);
}

TEST(DownloadCommands, TitleFetchFailureRejectsWithoutRecordOrEvent) {
  test::TempDir home, out;
  install_managed(home.path(), "scripted");  // prints no JSON: the information query fails
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  json args = start_args("t1", "http://127.0.0.1:9/fail/1", out.path(), "  ");
  json reply = client.call("start_download", args);
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["error"].get<std::string>().rfind("Failed to get video info: ", 0), 0u) << reply.dump();
  // No record, so no download task that could raise an event later; and the
  // list's reply leaves the host after every event raised before it (a page's
  // frames go out in one ordered queue).
  EXPECT_TRUE(client.call("get_downloads", nullptr)["ok"].empty());
  for (const auto& f : client.frames()) EXPECT_FALSE(f.contains("event")) << f.dump();
}

TEST(DownloadCommands, OneSlotQueuesTheSecondAndItsCancelStartsNothing) {
  test::TempDir home, out;
  const fs::path ytdlp = install_managed(home.path(), "scripted");
  test::write_text(test::home_dirs(home.path()).settings / "settings.json",
                   R"({"maxConcurrentDownloads": 1})");
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  ASSERT_EQ(client.call("start_download", start_args("a", "http://127.0.0.1:9/slow/1", out.path(), "A"))["ok"], "a");
  ASSERT_EQ(client.call("start_download", start_args("b", "http://127.0.0.1:9/ok/2", out.path(), "B"))["ok"], "b");
  ASSERT_TRUE(client.wait_event("download_progress", 10s, "a"));
  std::map<std::string, std::string> status;
  const json listed = client.call("get_downloads", nullptr)["ok"];
  for (const auto& r : listed)
    status[r["id"].get<std::string>()] = r["status"].get<std::string>();
  EXPECT_EQ(status["a"], "downloading");
  EXPECT_EQ(status["b"], "pending");
  // Direct children only: the fake's own short-lived forks (its sleeps) are not runs.
  EXPECT_EQ(test::running_children(host.pid()), 1u);

  EXPECT_TRUE(client.call("cancel_download", {{"downloadId", "b"}})["ok"].is_null());
  ASSERT_TRUE(client.wait_event("download_cancelled", 10s, "b"));
  EXPECT_EQ(client.call("cancel_download", {{"downloadId", "b"}})["error"], "No active download with id b");
  // The running one is cancelled too: yt-dlp is killed.
  EXPECT_TRUE(client.call("cancel_download", {{"downloadId", "a"}})["ok"].is_null());
  ASSERT_TRUE(client.wait_event("download_cancelled", 10s, "a"));
  for (int i = 0; i < 200 && test::count_processes_with(ytdlp.string()) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::count_processes_with(ytdlp.string()), 0u);
  for (const auto& f : client.frames()) {
    if (f.contains("event") && f["payload"].value("id", "") == "b") {
      EXPECT_EQ(f["event"], "download_cancelled");
    }
  }
}

// Progress goes on the wire in the shortest decimal form of the value yt-dlp
// printed, in the events and in the record list alike.
TEST(DownloadCommands, ProgressKeepsTheDecimalsYtdlpPrinted) {
  test::TempDir home, out;
  install_managed(home.path(), "scripted");
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  ASSERT_EQ(client.call("start_download", start_args("p", "http://127.0.0.1:9/precise/1", out.path(), "P"))["ok"], "p");
  auto reported = [&] {
    std::vector<json> values;
    for (const auto& f : client.frames())
      if (f.contains("event") && f["event"] == "download_progress") values.push_back(f["payload"]["progress"]);
    return values;
  };
  for (int i = 0; i < 1000 && reported().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(json(reported()), json::parse("[3.1, 99.9]"));
  json listed;
  for (int i = 0; i < 500; ++i) {
    listed = client.call("get_downloads", nullptr)["ok"];
    if (listed.size() == 1 && listed[0]["progress"] != 3.1 && listed[0]["progress"] != 0) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["progress"], 99.9) << listed.dump();
  EXPECT_TRUE(client.call("cancel_download", {{"downloadId", "p"}})["ok"].is_null());
  ASSERT_TRUE(client.wait_event("download_cancelled", 10s, "p"));
}

// The program killed in the middle of a real download: the next start lists
// it as paused, and resume continues the partial file (the server sees a
// byte range past zero) into a whole file that the index then knows.
TEST(DownloadQueue, AKilledDownloadResumesFromWhereItStopped) {
  test::TempDir home, media, out;
  const fs::path clip = test::make_test_clip(media.path(), "clip.mp4", 30);
  const double source_duration = media_duration(clip);
  ASSERT_GT(source_duration, 29.0);
  test::MediaServer server(clip, fs::file_size(clip) / 10);  // about ten seconds for the whole clip
  install_managed(home.path(), "youtube-wrapper");
  const std::vector<std::string> env = {"LARKSPUR_TEST_MEDIA_URL=" + server.url()};
  const std::string watch = "https://www.youtube.com/watch?v=RRRRRRRRRRR";
  json args = start_args("k", watch, out.path(), "Killed Clip");
  args["format"] = "mp4";

  double reached = 0;
  {
    test::DevHostProcess host(home.path(), {}, env);
    test::BridgeClient client(host);
    ASSERT_EQ(client.call("start_download", args)["ok"], "k");
    for (int i = 0; i < 6000 && reached < 20; ++i) {
      for (const auto& f : client.frames())
        if (f.value("event", "") == "download_progress" && f["payload"]["progress"].is_number())
          reached = std::max(reached, f["payload"]["progress"].get<double>());
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(reached, 20) << host.stderr_text();
    ASSERT_LT(reached, 90);
    // The stored list knows the running yt-dlp by now.
    for (int i = 0; i < 300 && downloads_file_text(home.path()).find("\"process\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ::kill(host.pid(), SIGKILL);
  }
  const std::size_t requests_before = server.range_starts().size();

  test::DevHostProcess host(home.path(), {}, env);
  test::BridgeClient client(host);
  json listed = client.call("get_downloads", nullptr)["ok"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["status"], "paused");
  // The progress last stored (writes of progress alone are spaced out).
  EXPECT_GT(listed[0]["progress"].get<double>(), 0.0);
  EXPECT_LE(listed[0]["progress"].get<double>(), reached);
  EXPECT_TRUE(client.call("resume_download", {{"downloadId", "k"}})["ok"].is_null());
  auto done = client.wait_event("download_complete", 120s, "k");
  ASSERT_TRUE(done) << host.stderr_text();
  const fs::path file = out.path() / "Killed Clip.mp4";
  EXPECT_EQ((*done)["payload"]["path"], file.string());

  const auto starts = server.range_starts();
  bool continued = false;
  for (std::size_t i = requests_before; i < starts.size(); ++i) continued = continued || starts[i] > 0;
  EXPECT_TRUE(continued) << json(starts).dump();
  EXPECT_NEAR(media_duration(file), source_duration, 0.5);
  const fs::path index = test::home_dirs(home.path()).data / "download-index.json";
  for (int i = 0; i < 500 && test::read_text(index).find("RRRRRRRRRRR") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(test::read_text(index).find("Killed Clip.mp4"), std::string::npos);
}

// A yt-dlp left running by a killed program is stopped by the next start
// before anything can resume, so no two ever write the same partial file.
TEST(DownloadQueue, AKilledProgramsYtdlpIsStoppedAtTheNextStart) {
  test::TempDir home, out;
  install_managed(home.path(), "scripted");
  pid_t ytdlp = 0, grandchild = 0;
  {
    test::DevHostProcess host(home.path());
    test::BridgeClient client(host);
    ASSERT_EQ(client.call("start_download", start_args("l", "http://127.0.0.1:9/linger/1", out.path(), "L"))["ok"], "l");
    ASSERT_TRUE(client.wait_event("download_progress", 10s, "l"));
    const fs::path pids = out.path() / "L.mp3.pids";
    for (int i = 0; i < 500 && test::read_text(pids).empty(); ++i) std::this_thread::sleep_for(10ms);
    std::istringstream(test::read_text(pids)) >> ytdlp >> grandchild;
    ASSERT_GT(ytdlp, 0);
    for (int i = 0; i < 300 && downloads_file_text(home.path()).find("\"pid\":" + std::to_string(ytdlp)) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    ::kill(host.pid(), SIGKILL);
  }
  // The host is reaped by now, so whatever its death does to its children
  // (a parent-death signal) has been sent: nothing stopped yt-dlp, the
  // program died without a word.
  ASSERT_TRUE(test::untouched(ytdlp));

  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);
  EXPECT_FALSE(alive(ytdlp));
  json listed = client.call("get_downloads", nullptr)["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "paused");
  for (int i = 0; i < 200 && host.stderr_text().find("left running by the previous session") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(host.stderr_text().find("left running by the previous session"), std::string::npos);
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
}

// Many downloads, a third cancelled at random moments, some failing or
// killed: exactly one final event each, never more than three yt-dlp at
// once, none left, and the record list agrees with the events.
TEST(DownloadCommands, LoadWithCancelsAndFaultsEndsCleanly) {
  test::TempDir home, out;
  const fs::path ytdlp = install_managed(home.path(), "scripted");
  test::write_text(test::home_dirs(home.path()).settings / "settings.json",
                   R"({"maxConcurrentDownloads": 3})");
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);

  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> max_seen{0};
  std::thread sampler([&] {
    while (sampling) {
      std::size_t n = test::running_children(host.pid());
      if (n > max_seen) max_seen = n;
      std::this_thread::sleep_for(2ms);
    }
  });

  constexpr int kDownloads = 300;
  std::mt19937 rng(12345);
  std::vector<std::string> ids;
  for (int i = 0; i < kDownloads; ++i) {
    const char* kind = (i % 10 == 3) ? "fail" : (i % 10 == 7) ? "kill" : "ok";
    const std::string id = "load-" + std::to_string(i);
    ids.push_back(id);
    json reply = client.call("start_download",
                             start_args(id, "http://127.0.0.1:9/" + std::string(kind) + "/" + std::to_string(i),
                                        out.path(), "Track " + std::to_string(i)));
    ASSERT_EQ(reply["ok"], id) << reply.dump();
    if (rng() % 3 == 0) {
      // Cancel now (queued), or a little later (running or just ending).
      if (rng() % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
      client.call("cancel_download", {{"downloadId", ids[rng() % ids.size()]}});
    }
  }
  auto finals_of = [&] {
    std::map<std::string, std::vector<std::string>> finals;
    for (const auto& f : client.frames())
      if (f.contains("event") && f["event"] != "download_progress" && f["event"] != "download_started")
        finals[f["payload"]["id"].get<std::string>()].push_back(f["event"].get<std::string>());
    return finals;
  };
  for (int i = 0; i < 6000 && finals_of().size() < kDownloads; ++i) std::this_thread::sleep_for(10ms);
  sampling = false;
  sampler.join();
  // Every download has ended, and a run ends only once its yt-dlp is reaped.
  // A record turns final under the same lock under which its task raises the
  // final event, and the list's reply leaves after every event raised before
  // it: with every record final in that reply, each task's events are all in.
  const json listed = client.call("get_downloads", nullptr)["ok"];
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kDownloads));
  for (const auto& r : listed) {
    const std::string st = r["status"].get<std::string>();
    EXPECT_TRUE(st == "completed" || st == "failed" || st == "cancelled" || st == "skipped") << r.dump();
  }

  auto finals = finals_of();
  ASSERT_EQ(finals.size(), static_cast<std::size_t>(kDownloads));
  std::map<std::string, std::string> expected_status = {{"download_complete", "completed"},
                                                        {"download_error", "failed"},
                                                        {"download_cancelled", "cancelled"},
                                                        {"download_skipped", "skipped"}};
  std::map<std::string, std::string> from_events;
  for (const auto& [id, evs] : finals) {
    if (evs.size() != 1u) {
      ADD_FAILURE() << id << " got " << json(evs).dump() << "\n" << host.stderr_text().substr(0, 4000);
      for (const auto& f : client.frames())
        if (f.contains("event") && f["payload"].value("id", "") == id) std::cerr << f.dump() << "\n";
    }
    from_events[id] = expected_status[evs.front()];
  }
  std::map<std::string, std::string> from_records;
  for (const auto& r : listed)
    from_records[r["id"].get<std::string>()] = r["status"].get<std::string>();
  EXPECT_EQ(from_records, from_events);
  EXPECT_LE(max_seen.load(), 3u);
  EXPECT_GE(max_seen.load(), 1u);
  EXPECT_EQ(test::count_processes_with(ytdlp.string()), 0u);
  std::size_t failed = 0;
  for (const auto& [id, s] : from_events) failed += s == "failed";
  EXPECT_GT(failed, 0u);  // the faulty runs did fail
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

// A running download's yt-dlp and the helper it started (as yt-dlp starts
// ffmpeg) are both stopped by cancel_download, and by the dev host's own
// end on SIGTERM.
TEST(DownloadCommands, CancelAndSigtermStopYtdlpAndWhatItStarted) {
  for (const std::string how : {"cancel_download", "SIGTERM"}) {
    SCOPED_TRACE(how);
    test::TempHome home;
    test::TempDir out;
    fs::create_directories(home.tool_dir());
    const fs::path ytdlp = test::install_fake_ytdlp(home.tool_dir(), "spawner");
    test::DevHostProcess host(home.path());
    test::BridgeClient client(host);
    ASSERT_EQ(client.call("start_download", start_args("s", "https://www.youtube.com/watch?v=AAAAAAAAAAA",
                                                       out.path(), "Song"))["ok"],
              "s");
    ASSERT_TRUE(client.wait_event("download_progress", 20s, "s")) << host.stderr_text();
    auto pid = test::wait_for_pid_file(ytdlp);
    auto helper = test::wait_for_pid_file(ytdlp.string() + ".child");
    ASSERT_TRUE(pid && helper);

    if (how == "cancel_download") {
      EXPECT_TRUE(client.call("cancel_download", {{"downloadId", "s"}})["ok"].is_null());
      EXPECT_TRUE(client.wait_event("download_cancelled", 10s, "s"));
    } else {
      const int status = host.terminate();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(test::process_ended(*pid));
    EXPECT_TRUE(test::process_ended(*helper));
    EXPECT_EQ(test::count_processes_with(home.tool_dir().string()), 0u);
    // Whatever is left cannot outlive the test.
    if (!test::process_ended(*helper, 0ms)) ::kill(*helper, SIGKILL);
  }
}

}  // namespace
}  // namespace lk
