// Settings that change what the back end does, seen from outside through the
// dev host: a proxy that every request goes through, a yt-dlp of the user's
// own, and a download limit that applies as soon as it is saved.
#include <gtest/gtest.h>

#include <thread>

#include "support/devhost_client.hpp"
#include "support/fixture_server.hpp"
#include "support/github_fixture.hpp"
#include "support/proxy_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path copy_program(const fs::path& dir, const std::string& fixture) {
  fs::create_directories(dir);
  const fs::path dst = dir / "yt-dlp";
  fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / fixture, dst, fs::copy_options::overwrite_existing);
  fs::permissions(dst, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return dst;
}

fs::path write_program(const fs::path& dir, const std::string& text) {
  fs::create_directories(dir);
  const fs::path dst = dir / "yt-dlp";
  test::write_text(dst, text);
  fs::permissions(dst, fs::perms::owner_all);
  return dst;
}

json start_args(const std::string& id, const fs::path& out) {
  return {{"downloadId", id}, {"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"},
          {"format", "mp3"},  {"quality", "best"},
          {"outputPath", out.string()}, {"title", "Song " + id}};
}

// Saves the stored settings with `changes` over them, as the settings page does.
void save(test::BridgeClient& client, const json& changes) {
  json settings = client.call("load_settings", json::object())["ok"];
  for (auto it = changes.begin(); it != changes.end(); ++it) settings[it.key()] = it.value();
  ASSERT_TRUE(client.call("save_settings", {{"settings", settings}}).contains("ok"));
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// One proxy with a user and password; a real yt-dlp download of the loopback
// clip, the quick information query and a tool provisioning request (HTTPS,
// so a tunnel) all pass through it, and the proxy sees the credentials.
TEST(SettingsInEffect, EveryRequestGoesThroughTheProxy) {
  test::TempDir home, media, out;
  const fs::path clip = test::make_test_clip(media.path(), "clip.mp4", 2);
  test::MediaServer server(clip);
  test::FixtureServer youtube(test::FixtureServer::Http);
  youtube.serve("/oembed", test::FixtureResponse::json(
                               R"({"title": "Through the proxy", "author_name": "A", "thumbnail_url": "t"})"));
  test::GithubFixture gh;
  test::ProxyFixture proxy("lark", "s3cr3t-pass");
  copy_program(test::home_dirs(home.path()).tools, "downloads/youtube-wrapper");

  test::DevHostProcess host(home.path(),
                            {"--youtube", youtube.base_url(), "--github-api", gh.api_base(), "--github-web",
                             gh.web_base(), "--ca-file", gh.ca_file()},
                            {"LARKSPUR_TEST_MEDIA_URL=" + server.url()});
  test::BridgeClient client(host);
  save(client, {{"proxy", {{"url", proxy.url()}}}});

  json quick = client.call("get_quick_video_info", {{"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"}});
  EXPECT_EQ(quick["ok"]["title"], "Through the proxy") << quick.dump();
  EXPECT_TRUE(proxy.saw("GET " + youtube.base_url() + "/oembed?")) << testing::PrintToString(proxy.requests());

  ASSERT_EQ(client.call("start_download", start_args("p1", out.path()))["ok"], "p1");
  auto done = client.wait_event("download_complete", 120s, "p1");
  ASSERT_TRUE(done) << host.stderr_text();
  EXPECT_TRUE(proxy.saw(server.url())) << testing::PrintToString(proxy.requests());

  // The managed yt-dlp has no record yet: ensure asks GitHub whether it is
  // the latest release, through a tunnel.
  client.call("ensure_ytdlp", json::object());
  EXPECT_TRUE(proxy.saw("CONNECT 127.0.0.1:" + std::to_string(gh.api.port())))
      << testing::PrintToString(proxy.requests());
  EXPECT_EQ(proxy.refused(), 0u);

  // Without the proxy setting nothing goes through it any more.
  const std::size_t before = proxy.requests().size();
  save(client, {{"proxy", {{"url", ""}}}});
  quick = client.call("get_quick_video_info", {{"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"}});
  EXPECT_TRUE(quick.contains("ok")) << quick.dump();
  EXPECT_EQ(proxy.requests().size(), before);
}

// A program that fails and prints its whole command line, the proxy's
// address with its password included: the password reaches neither a reply,
// nor an event, nor the log. The same runs show the download cookies.
TEST(SettingsInEffect, AProxyPasswordNeverShowsInAnErrorOrTheLog) {
  test::TempDir home, out;
  write_program(test::home_dirs(home.path()).tools,
                "#!/bin/sh\necho \"ERROR: could not run with $*\" >&2\nexit 1\n");
  test::DevHostProcess host(home.path(), {"--youtube", test::refused_url("")});
  test::BridgeClient client(host);
  const std::string proxy = "socks5h://lark:s3cr3t-pass@127.0.0.1:9";
  save(client, {{"proxy", {{"url", proxy}}}, {"useBrowserCookiesForDownloads", true}, {"searchCookiesBrowser", "firefox"}});

  std::vector<std::string> texts;
  for (const char* cmd : {"get_video_info", "get_available_formats", "get_playlist_info", "get_quick_video_info"}) {
    json reply = client.call(cmd, {{"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"}});
    ASSERT_TRUE(reply.contains("error")) << cmd << reply.dump();
    texts.push_back(reply["error"].get<std::string>());
  }
  ASSERT_EQ(client.call("start_download", start_args("s1", out.path()))["ok"], "s1");
  auto failed = client.wait_event("download_error", 60s, "s1");
  ASSERT_TRUE(failed);
  texts.push_back((*failed)["payload"]["error"].get<std::string>());
  texts.push_back(host.stderr_text());

  for (const auto& text : texts) {
    EXPECT_EQ(text.find("s3cr3t-pass"), std::string::npos) << text;
  }
  // The runs did get the proxy (its printed command line names it, masked)
  // and the browser's cookies: information, formats, playlists, downloads.
  for (std::size_t i : {0u, 1u, 2u, 4u}) {
    EXPECT_NE(texts[i].find("--proxy socks5h://lark:***@127.0.0.1:9"), std::string::npos) << texts[i];
    EXPECT_NE(texts[i].find("--cookies-from-browser firefox"), std::string::npos) << texts[i];
  }
}

// A yt-dlp named in the settings runs for every call in place of the managed
// one, reports itself as "custom", and Larkspur never updates it; a path that
// is not a program falls back to the managed or system copy and says so.
TEST(SettingsInEffect, TheSettingsYtdlpRunsAndIsLeftAlone) {
  test::TempDir home, media, out, own;
  const fs::path clip = test::make_test_clip(media.path(), "clip.mp4", 2);
  test::MediaServer server(clip);
  test::GithubFixture gh;
  const fs::path managed = write_program(test::home_dirs(home.path()).tools, "#!/bin/sh\ntouch \"$0.ran\"\nexit 1\n");
  const fs::path custom = copy_program(own.path(), "downloads/youtube-wrapper");
  const std::string custom_bytes = test::read_text(custom);

  test::DevHostProcess host(home.path(),
                            {"--github-api", gh.api_base(), "--github-web", gh.web_base(), "--ca-file", gh.ca_file()},
                            {"LARKSPUR_TEST_MEDIA_URL=" + server.url()});
  test::BridgeClient client(host);
  save(client, {{"ytdlpPath", custom.string()}});

  json ensured = client.call("ensure_ytdlp", json::object());
  EXPECT_EQ(ensured["ok"]["source"], "custom") << ensured.dump();
  EXPECT_EQ(ensured["ok"]["path"], custom.string());
  EXPECT_FALSE(ensured["ok"]["version"].get<std::string>().empty());
  EXPECT_FALSE(ensured["ok"].contains("notice"));

  ASSERT_EQ(client.call("start_download", start_args("c1", out.path()))["ok"], "c1");
  ASSERT_TRUE(client.wait_event("download_complete", 120s, "c1")) << host.stderr_text();
  EXPECT_TRUE(client.call("check_ytdlp", json::object())["ok"].get<bool>());
  const std::string runs = test::read_text(own.path() / "runs.log");
  EXPECT_NE(runs.find("https://www.youtube.com/watch?v=AAAAAAAAAAA"), std::string::npos) << runs;
  EXPECT_FALSE(fs::exists(managed.string() + ".ran"));

  json check = client.call("check_for_ytdlp_update", json::object());
  EXPECT_EQ(check["ok"]["has_update"], false) << check.dump();
  json applied = client.call("apply_ytdlp_update", json::object());
  EXPECT_EQ(applied["error"], "The yt-dlp set in Settings is yours to update; Larkspur leaves it as it is");
  EXPECT_EQ(test::read_text(custom), custom_bytes);
  EXPECT_EQ(gh.release_requests("yt-dlp/yt-dlp"), 0u);

  // Not a program (a plain file, a folder, nothing): the system's copy runs.
  for (const fs::path& bad : {own.path() / "runs.log", own.path(), own.path() / "missing"}) {
    SCOPED_TRACE(bad.string());
    fs::remove(managed);
    save(client, {{"ytdlpPath", bad.string()}});
    ensured = client.call("ensure_ytdlp", json::object());
    EXPECT_EQ(ensured["ok"]["source"], "system") << ensured.dump();
    EXPECT_EQ(ensured["ok"]["notice"], "The yt-dlp path in Settings is not a program; using the system copy");
  }
}

// Where the first event `name` of download `id` stands among the frames the
// client received, or -1.
long first_event(const std::vector<json>& frames, const std::string& name, const std::string& id) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const json& f = frames[i];
    if (f.is_object() && f.value("event", "") == name && f.contains("payload") && f["payload"].value("id", "") == id)
      return static_cast<long>(i);
  }
  return -1;
}

// The download limit applies when it is saved: raised from 1 to 3 while three
// downloads wait, two more start at once; lowered again, the running ones go
// on and nothing new starts until they are fewer than the limit. Each run of
// the fake reports once as it starts, so the order of the events shows when
// each one started.
TEST(SettingsInEffect, ASavedDownloadLimitAppliesAtOnce) {
  test::TempDir home, out;
  copy_program(test::home_dirs(home.path()).tools, "ytdlp/hang");
  test::write_text(test::home_dirs(home.path()).settings / "settings.json", R"({"maxConcurrentDownloads": 1})");
  test::DevHostProcess host(home.path());
  test::BridgeClient client(host);

  for (const char* id : {"l1", "l2", "l3", "l4"}) {
    ASSERT_EQ(client.call("start_download", start_args(id, out.path()))["ok"], id);
  }
  ASSERT_TRUE(client.wait_event("download_progress", 30s, "l1"));
  EXPECT_EQ(test::running_children(host.pid()), 1u);
  const json listed = client.call("get_downloads", json::object())["ok"];
  for (const auto& d : listed) {
    if (d["id"] != "l1") {
      EXPECT_EQ(d["status"], "pending") << d.dump();
    }
  }
  const long before_raise = static_cast<long>(client.frames().size());

  save(client, {{"maxConcurrentDownloads", 3}});
  ASSERT_TRUE(client.wait_event("download_progress", 30s, "l2"));
  ASSERT_TRUE(client.wait_event("download_progress", 30s, "l3"));
  EXPECT_TRUE(eventually([&] { return test::running_children(host.pid()) == 3; }, 5s));

  save(client, {{"maxConcurrentDownloads", 1}});
  ASSERT_TRUE(client.call("cancel_download", {{"downloadId", "l1"}}).contains("ok"));
  ASSERT_TRUE(client.wait_event("download_cancelled", 10s, "l1"));
  // Two still run, above the new limit of one: the fourth waits until both
  // have ended, and then starts.
  for (const char* id : {"l2", "l3"}) client.call("cancel_download", {{"downloadId", id}});
  for (const char* id : {"l2", "l3"}) ASSERT_TRUE(client.wait_event("download_cancelled", 10s, id));
  ASSERT_TRUE(client.wait_event("download_progress", 30s, "l4"));
  EXPECT_TRUE(eventually([&] { return test::running_children(host.pid()) == 1; }));
  const auto frames = client.frames();
  for (const char* id : {"l2", "l3"}) {
    SCOPED_TRACE(id);
    EXPECT_GE(first_event(frames, "download_progress", id), before_raise) << "started before the limit was raised";
    EXPECT_LT(first_event(frames, "download_cancelled", id), first_event(frames, "download_progress", "l4"))
        << "the fourth started while two ran above the limit";
  }
  client.call("cancel_download", {{"downloadId", "l4"}});
}

}  // namespace
}  // namespace lk
