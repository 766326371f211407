// "downloads.json": what is stored, what is read back, what start-up does
// with a file it cannot read, and the stopping of a previous session's
// yt-dlp processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/back_end.hpp"
#include "core/runtime.hpp"
#include "downloads/download_store.hpp"
#include "support/temp_home.hpp"

// Exercises the downloads file in three ways: as pure text, passing hand-built tables through
// serialize_downloads and parse_downloads; through a whole BackEnd started in a temporary home;
// and through a DownloadStore that decides for itself when to write. entry() fills the tables for
// all three. The start-up tests must put their files on disk before BackEnd::start, which is given
// only a worker count. Work done in coroutines comes back to the test thread through promises. For
// the stopping of old processes, spawn_sleeper() makes real ones and running() asks /proc about
// them.
extern char** environ;

namespace lk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Record and request get the same id, url, title, format and quality. Completion time, child mark,
// tags and cover options keep their defaults, so a test sets just the fields it is about.
DownloadEntry entry(const std::string& id, DownloadStatus status, Clock::time_point created) {
  DownloadEntry e;
  e.record.id = id;
  e.record.url = "https://www.youtube.com/watch?v=" + id;
  e.record.title = "Title " + id;
  e.record.format = "mp3";
  e.record.quality = "best";
  e.record.status = status;
  e.record.created_at = created;
  e.request.id = id;
  e.request.url = e.record.url;
  e.request.title = e.record.title;
  e.request.format = "mp3";
  e.request.quality = "best";
  e.request.output_path = "/music";
  e.stem = "Title " + id;
  return e;
}

TEST(DownloadStore, RoundTripKeepsWhatARunNeeds) {
  // The last six digits are a fraction of .123456 s, so a format that kept only whole seconds or
  // milliseconds would fail the comparison of the records.
  const auto t0 = Clock::time_point{} + std::chrono::microseconds(1781490694123456);
  DownloadTable table;
  DownloadEntry a = entry("a", DownloadStatus::Downloading, t0);
  // 3.1 has no exact binary form: widened from float to double it would print as 3.0999999046...,
  // which the search for "progress":3.1, in the text rules out.
  a.record.progress = 3.1f;
  a.record.speed = "1.00MiB/s";
  a.request.embed_thumbnail = true;
  a.request.audio_quality = "vbr";
  a.request.embed_metadata = false;
  // The value holds one backslash, which JSON has to escape on writing and restore on reading.
  a.request.tags.artist = "A \\ B";
  a.request.tags.track = 3;
  a.request.square_cover = true;
  a.video_id = "AAAAAAAAAAA";
  a.child = ChildMark{4242, 987654321};
  table["a"] = a;
  DownloadEntry b = entry("b", DownloadStatus::Completed, t0 + 1s);
  b.record.progress = 100;
  b.record.file_path = "/music/Title b.mp3";
  b.record.completed_at = t0 + 5s;
  table["b"] = b;
  DownloadEntry c = entry("c", DownloadStatus::Failed, t0 + 2s);
  c.record.error = "ERROR: gone";
  table["c"] = c;

  const std::string text = serialize_downloads(table);
  EXPECT_NE(text.find(R"("progress":3.1,)"), std::string::npos) << text;
  // Starts at a wrong value, so the later check for 0 proves that parse_downloads sets the count
  // even when nothing is dropped.
  std::size_t dropped = 99;
  auto back = parse_downloads(text, &dropped);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(dropped, 0u);
  ASSERT_EQ(back.value().size(), 3u);
  const DownloadEntry& ra = back.value()[0];  // oldest first
  // Comparing the JSON forms covers whatever to_json shows of a record in one step; the request,
  // stem, video id and child are compared separately.
  EXPECT_EQ(to_json(ra.record), to_json(a.record));
  EXPECT_EQ(ra.request.output_path, "/music");
  EXPECT_EQ(ra.request.url, a.request.url);
  EXPECT_EQ(ra.request.title, a.request.title);
  EXPECT_TRUE(ra.request.embed_thumbnail);
  EXPECT_EQ(ra.request.audio_quality, "vbr");
  EXPECT_FALSE(ra.request.embed_metadata);
  EXPECT_EQ(ra.request.tags, a.request.tags);
  EXPECT_TRUE(ra.request.square_cover);
  // Nothing set: nothing written, and nothing read back.
  EXPECT_TRUE(back.value()[1].request.tags.empty());
  EXPECT_FALSE(back.value()[1].request.square_cover);
  EXPECT_EQ(ra.stem, "Title a");
  EXPECT_EQ(ra.video_id, "AAAAAAAAAAA");
  EXPECT_EQ(ra.child, (ChildMark{4242, 987654321}));
  EXPECT_EQ(to_json(back.value()[1].record), to_json(b.record));
  EXPECT_EQ(to_json(back.value()[2].record), to_json(c.record));
  EXPECT_FALSE(back.value()[2].child);
}

// Finished downloads share one limit of 200 across the three statuses; failed and paused ones are
// kept outside it. 200 + 5 + 3 gives the 208 expected below.
TEST(DownloadStore, KeepsTheNewest200FinishedAndEveryOtherOne) {
  const auto t0 = Clock::now();
  DownloadTable table;
  // The 250 entries split into 84, 83 and 83, so a limit of 200 for each status would drop nothing
  // and fail the test.
  const DownloadStatus finished[] = {DownloadStatus::Completed, DownloadStatus::Skipped, DownloadStatus::Cancelled};
  for (int i = 0; i < 250; ++i) {
    auto e = entry("f" + std::to_string(i), finished[i % 3], t0 + std::chrono::seconds(i));
    // Completion runs against creation: f0 ends at +1000 s and f249 at +751 s. Newest by
    // completion keeps f0 to f199 and drops f200 (+800 s) onwards; newest by creation would keep
    // f50 to f249 and lose f0.
    e.record.completed_at = t0 + std::chrono::seconds(1000 - i);  // the first ones ended last
    table[e.record.id] = e;
  }
  for (int i = 0; i < 5; ++i) table["x" + std::to_string(i)] = entry("x" + std::to_string(i), DownloadStatus::Failed, t0);
  for (int i = 0; i < 3; ++i) table["p" + std::to_string(i)] = entry("p" + std::to_string(i), DownloadStatus::Paused, t0);
  auto back = parse_downloads(serialize_downloads(table));
  ASSERT_TRUE(back);
  std::set<std::string> ids;
  for (const auto& e : back.value()) ids.insert(e.record.id);
  EXPECT_EQ(ids.size(), 208u);
  EXPECT_TRUE(ids.count("f0") && ids.count("f199") && ids.count("x4") && ids.count("p2"));
  EXPECT_FALSE(ids.count("f200") || ids.count("f249"));
}

TEST(DownloadStore, ReadsOnlyPlainValidEntries) {
  const std::string good =
      R"({"id":"g","url":"u","title":"t","format":"mp3","quality":"best","status":"paused","progress":12.5,)"
      R"("speed":null,"eta":null,"filePath":null,"error":null,"totalSize":null,"downloadedSize":null,)"
      R"("createdAt":"2026-12-15T02:11:34.123456Z","completedAt":null,"outputPath":"/m","outputName":"t"})";
  // Returns the good entry with one member replaced. The value is JSON text, not a string, so a
  // case can also give a member the wrong type: "7" becomes a number, "[1]" a list.
  auto with = [&](const std::string& key, const std::string& value) {
    ojson j = ojson::parse(good);
    j[key] = ojson::parse(value);
    j["id"] = "bad";
    return j.dump();
  };
  // Seven altered entries and the bare 17 make the 8 dropped. The output names "../../etc/x" and
  // ".." are refused because a name must not lead out of its folder.
  const std::string list = "{\"version\":1,\"downloads\":[" + good + "," + with("progress", "\"x\"") + "," +
                           with("status", "\"sleeping\"") + "," + with("outputName", "\"../../etc/x\"") + "," +
                           with("outputName", "\"..\"") + "," + with("createdAt", "\"yesterday\"") + "," +
                           with("url", "7") + "," + with("error", "[1]") + ",17]}";
  std::size_t dropped = 0;
  auto back = parse_downloads(list, &dropped);
  ASSERT_TRUE(back);
  ASSERT_EQ(back.value().size(), 1u);
  EXPECT_EQ(back.value()[0].record.id, "g");
  // 12.5 is exact in binary, so plain equality is enough here.
  EXPECT_EQ(back.value()[0].record.progress, 12.5f);
  EXPECT_EQ(dropped, 8u);
  // A file from before the music options loads, running as it was started;
  // bad music options drop the option, never the download.
  EXPECT_TRUE(back.value()[0].request.tags.empty());
  EXPECT_FALSE(back.value()[0].request.square_cover);
  // Options are judged one by one: the numeric artist and track 0 are left out, album "B" stays,
  // and a squareCover that is not a boolean counts as off.
  ojson odd = ojson::parse(good);
  odd["tags"] = ojson::parse(R"({"artist":7,"album":"B","track":0})");
  odd["squareCover"] = "yes";
  auto read_odd = parse_downloads("{\"version\":1,\"downloads\":[" + odd.dump() + "]}");
  // The && keeps value() from being reached when parsing failed.
  ASSERT_TRUE(read_odd && read_odd.value().size() == 1u);
  TrackTags only_album;
  only_album.album = "B";
  EXPECT_EQ(read_odd.value()[0].request.tags, only_album);
  EXPECT_FALSE(read_odd.value()[0].request.square_cover);
  EXPECT_EQ(rfc3339_utc(*parse_rfc3339_utc("2026-12-15T02:11:34.123456Z")), "2026-12-15T02:11:34.123456Z");
  // A missing fraction is read as zero and written with six digits, so the text changes though the
  // time does not.
  EXPECT_EQ(rfc3339_utc(*parse_rfc3339_utc("2026-12-15T02:11:34Z")), "2026-12-15T02:11:34.000000Z");
  // In turn: empty, no time, no Z, a point without digits, and month 13.
  for (const char* t : {"", "2026-12-15", "2026-12-15T02:11:34", "2026-12-15T02:11:34.Z", "2026-13-15T02:11:34Z"})
    EXPECT_FALSE(parse_rfc3339_utc(t)) << t;
}

// Whatever is in the file, start-up goes on with the settings and the index
// it has; a file it cannot read at all is set aside as "downloads.json.bad".
TEST(DownloadStore, AnUnreadableFileNeverStopsStartUp) {
  const std::string valid = [] {
    DownloadTable t;
    t["k"] = entry("k", DownloadStatus::Downloading, Clock::now());
    return serialize_downloads(t);
  }();
  struct Case {
    std::string what, text;
    std::size_t restored;
    bool set_aside;
  };
  // The mixed case cuts the closing "]}" from the valid text and adds a second entry before
  // closing it again, so it relies on serialize_downloads ending with exactly those two
  // characters. It is the one case that both restores a download and sets the file aside.
  const Case cases[] = {
      {"torn mid-write", valid.substr(0, valid.size() / 2), 0, true},
      {"not JSON", "\x01\xff garbage", 0, true},
      {"empty", "", 0, true},
      {"a list", "[]", 0, true},
      {"downloads of the wrong type", R"({"version":1,"downloads":{"a":1}})", 0, true},
      {"one entry of the wrong types", valid.substr(0, valid.size() - 2) + R"(,{"id":5}]})", 1, true},
      {"valid", valid, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    test::write_text(home.settings_file(), R"({"maxConcurrentDownloads": 2, "theme": "light"})");
    test::write_text(home.index_file(), "{\"/m\\u0000id\": \"a.mp3\"}");
    test::write_text(home.data_dir() / "downloads.json", c.text);
    auto be = BackEnd::start({.workers = 1});
    // A limit of 2 and one indexed file show that settings and index were loaded whatever
    // downloads.json held.
    EXPECT_EQ(be->downloads()->slot_limit(), 2u);
    EXPECT_EQ(be->downloads()->indexed(), 1u);
    std::promise<std::size_t> n;
    auto downloads = be->downloads();
    boost::asio::co_spawn(be->runtime().executor(), [&]() -> boost::asio::awaitable<void> {
      auto listed = co_await downloads->list();
      n.set_value(listed.size());
    }, boost::asio::detached);
    // get() blocks until the coroutine has set the count, which also keeps n and downloads,
    // captured by reference, alive while it uses them.
    EXPECT_EQ(n.get_future().get(), c.restored);
    EXPECT_EQ(fs::exists(home.data_dir() / "downloads.json.bad"), c.set_aside);
    // Files that yielded nothing must be kept byte for byte.
    if (c.set_aside && c.restored == 0) {
      EXPECT_EQ(test::read_text(home.data_dir() / "downloads.json.bad"), c.text);
    }
  }
}

// Starts "sleep 60" as the leader of its own process group, so its group id equals its pid and a
// signal sent to that group cannot reach the test itself. The caller has to reap it.
pid_t spawn_sleeper() {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  char sleep_name[] = "sleep";
  char secs[] = "60";
  char* argv[] = {sleep_name, secs, nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// False when the stat file cannot be read or shows state Z after the bracketed name. A killed
// child of this test stays a zombie, still listed in /proc, until waitpid, so the entry existing
// is not enough.
bool running(pid_t pid) {
  std::string stat;
  try {
    stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return false;
  }
  return !stat.empty() && stat.find(") Z ") == std::string::npos;
}

// A yt-dlp the previous session left running is stopped at start-up, but a
// process that merely got its pid since is left alone.
TEST(DownloadStore, StartUpStopsThePreviousSessionsProcessesOnly) {
  test::TempHome home;
  const pid_t stale = spawn_sleeper();
  const pid_t innocent = spawn_sleeper();
  // A failed spawn must stop here: kill() with pid -1 would signal every process the user may
  // signal.
  ASSERT_GT(stale, 0);
  ASSERT_GT(innocent, 0);
  auto started = process_start_time(stale);
  ASSERT_TRUE(started);
  DownloadTable t;
  t["s"] = entry("s", DownloadStatus::Downloading, Clock::now());
  t["s"].child = ChildMark{stale, *started};
  t["i"] = entry("i", DownloadStatus::Downloading, Clock::now());
  // The pid is right but the start time is one off, as if the number had been reused. Pid and
  // start time must both match before a process is stopped.
  t["i"].child = ChildMark{innocent, *process_start_time(innocent) + 1};
  test::write_text(home.data_dir() / "downloads.json", serialize_downloads(t));
  auto be = BackEnd::start({.workers = 1});
  // Checked without waiting, so the stopping has to be finished by the time start() returns.
  EXPECT_FALSE(running(stale));
  EXPECT_TRUE(running(innocent));
  ::kill(innocent, SIGKILL);
  ::waitpid(stale, nullptr, 0);
  ::waitpid(innocent, nullptr, 0);
}

// Many progress changes make few writes; any other change is written soon.
TEST(DownloadStore, CoalescesProgressAndWritesOtherChangesSoon) {
  test::TempDir dir;
  Runtime rt(2);
  // The first delay is for ordinary changes, the second for progress; the bound on writes below
  // uses the 400 ms.
  auto store = DownloadStore::create(dir.path() / "downloads.json", {std::chrono::milliseconds(100), std::chrono::milliseconds(400)});
  auto table = std::make_shared<AsyncGuarded<DownloadTable>>();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    // The final true marks a change of progress only; the call further down leaves it out.
    store->changed(table, rt.executor(), rt.blocking_pool(), true);
    std::this_thread::sleep_for(5ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The bound grows with the measured time, so a slow machine does not fail it. At 1.1 s it is 2 +
  // 2 = 4 writes for 200 changes.
  EXPECT_LE(store->writes(), static_cast<std::uint64_t>(seconds / 0.4) + 2) << seconds;
  std::promise<void> added;
  boost::asio::co_spawn(rt.executor(), [&]() -> boost::asio::awaitable<void> {
    auto t = co_await table->lock();
    (*t)["n"] = entry("n", DownloadStatus::Failed, Clock::now());
    added.set_value();
  }, boost::asio::detached);
  // The entry must be in the table before changed() is called, or the write could take place
  // without it.
  added.get_future().wait();
  store->changed(table, rt.executor(), rt.blocking_pool());
  std::string text;
  // Polls for up to about 5 s (500 times 10 ms) and ends as soon as the new id is in the file.
  for (int i = 0; i < 500 && text.find("\"n\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    text = test::read_text(dir.path() / "downloads.json");
  }
  EXPECT_NE(text.find(R"("id":"n")"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "downloads.json.tmp"));
  // Called while store, table and dir still exist. Locals go in reverse order, so without it the
  // runtime would still be running when store and table are released.
  rt.shutdown();
}

}  // namespace
}  // namespace lk
