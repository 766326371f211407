// Search and playlist commands through a real dev host process, as the page
// calls them: a WebSocket client, a loopback results page, fake yt-dlp
// programs in the temporary HOME's managed tool folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <thread>

#include "support/devhost_client.hpp"
#include "support/fake_ytdlp_record.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends search_youtube and get_playlist_info calls to a running dev host and checks replies,
// events, log output and process cleanup. Each test makes a temporary home, starts the host on it
// and connects a client; the search tests also point the host at a local results page. This helper
// puts a fixture in the home's tool folder under the name yt-dlp. Placing another one replaces it
// while the host keeps running, so successive calls in one test can meet different programs.
fs::path install_fake(const test::TempHome& home, const std::string& fixture) {
  return test::place_fake_program("search", fixture, home.tool_dir() / "yt-dlp");
}

// Index of the first frame matching `pred`, or -1.
template <class P>
long index_of(const std::vector<json>& frames, P pred) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (pred(frames[i])) return static_cast<long>(i);
  }
  return -1;
}

TEST(SearchThroughDevHost, FallbackEventArrivesBeforeTheReply) {
  test::TempHome home;
  test::FixtureServer youtube;
  // The failing results page is what pushes the search over to yt-dlp.
  youtube.serve("/results", test::FixtureResponse::status_only(500));
  install_fake(home, "ytdlp-search-ok");
  test::DevHostProcess host(home.path(), {"--youtube", youtube.base_url()});
  test::BridgeClient client(host);

  // A null limit is accepted, as is leaving the member out, which a later test does.
  const json reply = client.call("search_youtube", {{"query", "abc"}, {"limit", nullptr}});
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  ASSERT_EQ(reply["ok"].size(), 3u);
  EXPECT_EQ(reply["ok"][0]["id"], "abcdefghijk");
  EXPECT_EQ(reply["ok"][0]["duration"], 212.5);
  EXPECT_EQ(reply["ok"][1]["url"], "https://www.youtube.com/watch?v=");

  const auto frames = client.frames();
  const long event = index_of(frames, [](const json& f) { return f.value("event", "") == "search_fallback"; });
  // Frames hold events as well as replies, so the reply is found by the id it shares with this
  // call.
  const long answer = index_of(frames, [&](const json& f) { return f.contains("id") && f["id"] == reply["id"]; });
  // This must stop the test when the event is missing: -1 would pass the order check below and
  // then be used as an index.
  ASSERT_GE(event, 0);
  EXPECT_LT(event, answer);
  EXPECT_EQ(frames[event]["payload"],
            json({{"reason", "Fast search unavailable \u2014 using slower yt-dlp (this can take 10-25s)\u2026"}}));
  // The page is told only that the fast search is unavailable; the HTTP status behind it goes to
  // the host's standard error.
  EXPECT_THAT(host.stderr_text(),
              testing::HasSubstr("YouTube page search failed; falling back to yt-dlp: YouTube search page HTTP "
                                 "error: 500 Internal Server Error\n"));
}

TEST(SearchThroughDevHost, FastPathAndErrors) {
  test::TempHome home;
  test::FixtureServer youtube;
  // The fixture's JSON is wrapped in the script assignment from which the search reads its
  // results.
  youtube.serve("/results",
                test::FixtureResponse::text("<script>var ytInitialData = " +
                                                test::read_text(fs::path(LARKSPUR_TEST_FIXTURES) / "search" /
                                                                "initial_data.json") +
                                                ";</script>",
                                            "text/html; charset=utf-8"));
  test::DevHostProcess host(home.path(), {"--youtube", youtube.base_url()});
  test::BridgeClient client(host);

  const json hits = client.call("search_youtube", {{"query", "caf\u00e9"}, {"limit", 4}});
  ASSERT_TRUE(hits.contains("ok")) << hits.dump();
  ASSERT_EQ(hits["ok"].size(), 4u);
  EXPECT_EQ(hits["ok"][0]["title"], "Caf\u00e9 tour");
  // Durations are in seconds: 45296 is 12 h 34 min 56 s.
  EXPECT_EQ(hits["ok"][0]["duration"], 45296.0);
  EXPECT_EQ(hits["ok"][3]["title"], "Unknown Title");
  // No event at all means that the hits came from the page and not from yt-dlp. The check has to
  // come before the calls below, which do fall back.
  EXPECT_EQ(index_of(client.frames(), [](const json& f) { return f.contains("event"); }), -1);

  // Nothing on the page, and nothing from yt-dlp either.
  youtube.serve("/results", test::FixtureResponse::text("<html></html>", "text/html"));
  install_fake(home, "ytdlp-search-nothing");
  const json failed = client.call("search_youtube", {{"query", "abc"}});
  EXPECT_EQ(failed["error"], "No search results found");

  install_fake(home, "ytdlp-search-fail");
  const json ytdlp_failed = client.call("search_youtube", {{"query", "abc"}});
  // The program's undecodable byte reaches the client as U+FFFD, so the reply stays valid JSON,
  // and the message keeps its final newline.
  EXPECT_EQ(ytdlp_failed["error"], "yt-dlp search failed: ERROR: [youtube:search] unable to download: \ufffd bad byte\n");
}

TEST(PlaylistThroughDevHost, ListingFailureAndTimeLimit) {
  test::TempHome home;
  // The shortened limit holds for the whole life of this host, so the two quick listings below run
  // under it too.
  test::DevHostProcess host(home.path(), {"--playlist-timeout-ms", "1000"});
  test::BridgeClient client(host);

  const fs::path program = install_fake(home, "ytdlp-playlist-list");
  const json listed = client.call("get_playlist_info", {{"url", "https://www.youtube.com/playlist?list=PLfake"}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"]["id"], "PLfake");
  EXPECT_EQ(listed["ok"]["uploader"], "The Channel");
  EXPECT_EQ(listed["ok"]["playlistCount"], 3);
  // The formats are an empty array, not null.
  EXPECT_EQ(listed["ok"]["entries"][0]["formats"], json::array());

  install_fake(home, "ytdlp-playlist-fail");
  const json failed = client.call("get_playlist_info", {{"url", "https://www.youtube.com/playlist?list=PLmissing"}});
  EXPECT_EQ(failed["error"], "yt-dlp failed: ERROR: [youtube:tab] PLmissing: The playlist does not exist.\n");

  const fs::path hang = install_fake(home, "ytdlp-hang");
  // Clears any earlier pid file so that the number read below belongs to this run. Removing a file
  // that does not exist is not an error.
  fs::remove(hang.string() + ".pid");
  const json slow = client.call("get_playlist_info", {{"url", "https://www.youtube.com/playlist?list=PLslow"}});
  // The wording stays at 120s although this host was started with 1000 ms.
  EXPECT_EQ(slow["error"], "Loading the playlist timed out (120s). Try again or use a smaller playlist.");
  const pid_t pid = static_cast<pid_t>(std::stol(test::read_text(hang.string() + ".pid")));
  // Signal 0 only asks whether the pid exists, and errno is read only after kill has failed. There
  // is no waiting, so the host must have ended and reaped yt-dlp before it replied.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "yt-dlp still running";
}

}  // namespace
}  // namespace lk
