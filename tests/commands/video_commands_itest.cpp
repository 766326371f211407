// The three video-information commands through the dev host: the oEmbed
// host pointed at a loopback fixture, the real yt-dlp reading a loopback clip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/devhost_client.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;

// Runs the video-information commands end to end: a client calls a dev host process, whose oEmbed
// requests go to one loopback server and whose yt-dlp reads a clip from another. All steps share
// that host and depend on their order: calls that need the real yt-dlp come first, then a fake is
// installed in the home's tool directory and answers the later format request. Each answer holds
// its result under "ok" or a text under "error".
TEST(VideoCommands, AnswerThroughTheDevHost) {
  if (!find_in_path("yt-dlp") || !find_in_path("ffmpeg")) GTEST_SKIP() << "yt-dlp and ffmpeg are needed";
  test::TempHome home;
  test::TempDir media;
  test::MediaServer clip(test::make_test_clip(media.path(), "clip.mp4", 1));
  test::FixtureServer youtube(test::FixtureServer::Http);
  youtube.serve("/oembed", test::FixtureResponse::json(
                               R"({"title":"Song","author_name":"Artist","thumbnail_url":"https://i/x.jpg"})"));
  // The oEmbed server has to exist before the host, which gets its address on the command line.
  // Declared in this order, the client and the host are also destroyed before the servers they
  // talk to.
  test::DevHostProcess host(home.path(), {"--youtube", youtube.base_url()});
  test::BridgeClient client(host);

  json quick = client.call("get_quick_video_info", {{"url", "https://youtu.be/abc123?si=x"}});
  ASSERT_TRUE(quick.contains("ok")) << quick.dump();
  EXPECT_EQ(quick["ok"]["title"], "Song");
  EXPECT_EQ(quick["ok"]["uploader"], "Artist");
  // The short address is rewritten to the full watch form: the id abc123 is kept and the "si"
  // parameter dropped.
  EXPECT_EQ(quick["ok"]["webpage_url"], "https://www.youtube.com/watch?v=abc123");
  // The hit shows that the title came from the fixture and that one request was enough.
  EXPECT_EQ(youtube.hits("/oembed"), 1u);

  // This address names a playlist and no video, so the command refuses it with a fixed text.
  json refused = client.call("get_quick_video_info", {{"url", "https://www.youtube.com/playlist?list=PL1"}});
  EXPECT_EQ(refused["error"], "Not a supported YouTube video URL") << refused.dump();

  json info = client.call("get_video_info", {{"url", clip.url()}});
  ASSERT_TRUE(info.contains("ok")) << info.dump();
  // The id is the clip's file name without its extension.
  EXPECT_EQ(info["ok"]["id"], "clip");
  EXPECT_EQ(info["ok"]["url"], clip.url());
  EXPECT_EQ(info["ok"]["duration"], 0);
  ASSERT_EQ(info["ok"]["formats"].size(), 1u);
  EXPECT_EQ(info["ok"]["formats"][0]["formatId"], "mp4");

  // The real yt-dlp's format list of the clip.
  json listed = client.call("get_available_formats", {{"url", clip.url()}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  // The size is asserted first because the next lines index element 0.
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["formatId"], "mp4");
  EXPECT_EQ(listed["ok"][0]["ext"], "mp4");

  json missing = client.call("get_video_info", {{"url", clip.url() + ".missing"}});
  // Converting a JSON value that is not a string would throw, so the type is checked before the
  // conversion below.
  ASSERT_TRUE(missing["error"].is_string()) << missing.dump();
  const std::string text = missing["error"];
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Failed to get video info: yt-dlp failed: ", 0), 0u) << text;
  // The HTTP status has to survive in the message, so that the user's error text tells why yt-dlp
  // failed.
  EXPECT_NE(text.find("404"), std::string::npos) << text;

  json missing_formats = client.call("get_available_formats", {{"url", clip.url() + ".missing"}});
  const std::string formats_text = missing_formats["error"];
  // The same failure gets another prefix here, which tells the two commands apart.
  EXPECT_EQ(formats_text.rfind("Failed to get formats: yt-dlp failed: ", 0), 0u) << formats_text;

  // A managed yt-dlp installed while the host runs is used by the next call:
  // a fake that prints a recorded YouTube answer.
  const auto tool_dir = home.tool_dir();
  const auto fake = test::install_fake_ytdlp(tool_dir, "formats");
  std::filesystem::copy_file(std::string(LARKSPUR_TEST_FIXTURES) + "/ytdlp/video-formats.json", tool_dir / "formats.json");
  // The leading dash makes the address look like an option. The recorded arguments below show it
  // placed after "--", where yt-dlp no longer reads options.
  json formats = client.call("get_available_formats", {{"url", "-https://www.youtube.com/watch?v=dQw4w9WgXcQ"}});
  ASSERT_TRUE(formats.contains("ok")) << formats.dump();
  ASSERT_TRUE(formats["ok"].is_array());
  ASSERT_EQ(formats["ok"].size(), 6u);
  EXPECT_EQ(formats["ok"][2]["formatId"], "137");
  EXPECT_EQ(formats["ok"][2]["quality"], "1080p60");
  // 129.5 has an exact binary form, so comparing for equality works.
  EXPECT_EQ(formats["ok"][1]["tbr"], 129.5);
  EXPECT_EQ(test::read_text(fake.string() + ".args"),
            "--ignore-config\n--dump-json\n--no-playlist\n--\n-https://www.youtube.com/watch?v=dQw4w9WgXcQ\n");

  // A call without its argument still has to be answered, with an error text.
  json no_url = client.call("get_available_formats", json::object());
  EXPECT_TRUE(no_url["error"].is_string()) << no_url.dump();
}

}  // namespace
}  // namespace lk
