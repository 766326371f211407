// A download that fails the way an old yt-dlp fails brings Larkspur's own
// yt-dlp up to date from a verified release (a stand-in GitHub on loopback)
// and runs once more with it; within the hour a second such failure does not
// ask again.
#include <gtest/gtest.h>

#include "downloads/downloads.hpp"
#include "support/recording_sink.hpp"
#include "support/tool_env_fixture.hpp"
#include "tools/ytdlp_refresh.hpp"
#include "ytdlp/failure.hpp"

namespace lk {
namespace {

constexpr const char* kYtdlpRepo = "yt-dlp/yt-dlp";
constexpr const char* kBotCheckLine =
    "ERROR: [youtube] abcdefghijk: Sign in to confirm you\xE2\x80\x99re not a bot. Use --cookies-from-browser or "
    "--cookies for the authentication.";

// A yt-dlp of `version` that answers --version, fails with the bot check for
// a link holding `blocked_word`, and otherwise "downloads" by writing the
// file it was told to (in the folder it runs in) and printing its path.
std::string ytdlp_script(const std::string& version, const std::string& blocked_word) {
  return "#!/bin/sh\n"
         "for a in \"$@\"; do [ \"$a\" = --version ] && { echo " + version + "; exit 0; }; done\n"
         "case \"$*\" in *" + blocked_word + "*) echo '" + kBotCheckLine + "' >&2; exit 1;; esac\n"
         "out=; prev=\n"
         "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
         "name=$(printf '%s' \"$out\" | sed 's/%(ext)s/mp3/')\n"
         "printf sound > \"$name\"\n"
         "echo '[download] 100% of 5.00B in 00:00:00 at 5.00B/s'\n"
         "echo \"$PWD/$name\"\n";
}

class YtdlpRecovery : public test::ToolEnvTest {
 protected:
  test::TempDir out;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<Downloads> downloads;

  void SetUp() override {
    ToolEnvTest::SetUp();
    auto services = std::make_shared<DownloadServices>(*standard_download_services(YtdlpLookup::with_roots(env.roots), rt.blocking_pool()));
    auto refresher = std::make_shared<YtdlpRefresher>([this] { return env; });
    services->refresh_ytdlp = [refresher](std::chrono::steady_clock::time_point t) { return refresher->refresh(t); };
    Downloads::Config config;
    downloads = Downloads::create(rt, sink, services, config);
  }
  void TearDown() override {
    if (downloads) downloads->stop();
    rt.shutdown();
  }

  void start(const std::string& id, const std::string& url) {
    StartRequest r;
    r.id = id;
    r.url = url;
    r.format = "mp3";
    r.quality = "best";
    r.output_path = out.path().string();
    r.title = "Song " + id;
    auto started = run([&] { return downloads->start(r); });
    ASSERT_TRUE(started) << started.error().message();
  }
  std::vector<test::RecordedEvent> started_events(const std::string& id) {
    std::vector<test::RecordedEvent> found;
    for (auto& e : sink->for_id(id))
      if (e.name == "download_started") found.push_back(e);
    return found;
  }
};

TEST_F(YtdlpRecovery, ABotCheckUpdatesYtdlpFromAVerifiedReleaseAndRetriesOnce) {
  // The managed yt-dlp is old and fails every link; the release does not.
  put_program(tools / "yt-dlp", ytdlp_script("2025.01.01", "youtube"));
  gh.publish(kYtdlpRepo, "2025.09.26", {{"yt-dlp_linux", ytdlp_script("2025.09.26", "blocked")}});

  start("d1", "https://www.youtube.com/watch?v=aaaaaaaaaaa");
  auto done = sink->wait_event("download_complete", "d1", std::chrono::seconds(60));
  ASSERT_TRUE(done) << "no download_complete; events: " << sink->for_id("d1").size();
  EXPECT_EQ(done->payload["path"], (out.path() / "Song d1.mp3").string());
  EXPECT_EQ(test::read_text(out.path() / "Song d1.mp3"), "sound");
  EXPECT_EQ(gh.downloads(kYtdlpRepo, "yt-dlp_linux"), 1u);
  const auto starts = started_events("d1");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(starts[0].payload.contains("recovery"));
  EXPECT_EQ(starts[1].payload["recovery"], "Updated yt-dlp and retried");

  // The new yt-dlp fails too for this one; it was updated moments ago, so
  // the failure stands, with what to do.
  const std::size_t asked = gh.release_requests(kYtdlpRepo);
  start("d2", "https://www.youtube.com/watch?v=blocked0000");
  auto failed = sink->wait_event("download_error", "d2", std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->payload["errorKind"], "botCheck");
  EXPECT_EQ(failed->payload["errorHint"], failure_hint(FailureKind::BotCheck, out.path().string()));
  EXPECT_NE(failed->payload["error"].get<std::string>().find("not a bot"), std::string::npos);
  EXPECT_EQ(started_events("d2").size(), 1u);
  EXPECT_EQ(gh.release_requests(kYtdlpRepo), asked);
}

TEST_F(YtdlpRecovery, AUsersOwnYtdlpIsNeverUpdated) {
  const fs::path own = tmp.path() / "own" / "yt-dlp";
  put_program(own, ytdlp_script("2025.01.01", "youtube"));
  env.custom_ytdlp = own;
  gh.publish(kYtdlpRepo, "2025.09.26", {{"yt-dlp_linux", ytdlp_script("2025.09.26", "blocked")}});
  // The downloads run the user's copy, as the settings' lookup would.
  put_program(tools / "yt-dlp", ytdlp_script("2025.01.01", "youtube"));

  start("own", "https://www.youtube.com/watch?v=ccccccccccc");
  auto failed = sink->wait_event("download_error", "own", std::chrono::seconds(60));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->payload["errorKind"], "botCheck");
  EXPECT_TRUE(failed->payload["errorHint"].get<std::string>().ends_with(kOwnYtdlpHint));
  EXPECT_EQ(gh.release_requests(kYtdlpRepo), 0u);
  EXPECT_EQ(gh.downloads(kYtdlpRepo, "yt-dlp_linux"), 0u);
}

}  // namespace
}  // namespace lk
