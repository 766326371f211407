// get_quick_video_info against a loopback oEmbed fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "discovery/video_queries.hpp"
#include "support/async_test.hpp"
#include "support/fixture_server.hpp"

namespace lk {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

// Runs the quick metadata lookup from link to result: the link goes out as one GET query, and the
// JSON answer comes back as a VideoInfo or as an error with a fixed text. Tests register an answer
// with serve() first, then call quick(), which points the lookup at the fixture's address and
// waits for its Result. Some then read what the server recorded; gtest builds a new fixture object
// for each test, so no records carry over.
constexpr const char* kAnswer =
    R"({"title":"Artist - Song","author_name":"Artist","author_url":"https://www.youtube.com/@artist",)"
    R"("type":"video","height":113,"width":200,"version":"1.0","provider_name":"YouTube",)"
    R"("thumbnail_url":"https://i.ytimg.com/vi/abc123/hqdefault.jpg","html":"<iframe></iframe>"})";

class QuickInfoTest : public ::testing::Test {
 protected:
  // GivesUpAfterThreeSeconds relies on this default timeout, so its time bounds must change along
  // with it.
  Result<VideoInfo> quick(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    OembedSource src;
    src.base_url = server.base_url();
    src.timeout = timeout;
    // Capturing src and url by reference works because run_sync returns the finished Result while
    // both are still alive.
    return test::run_sync(rt, [&] { return get_quick_video_info(rt.blocking_pool(), src, url); });
  }

  Runtime rt{2, 2};
  FixtureServer server{FixtureServer::Http};
};

TEST_F(QuickInfoTest, SendsTheLinkAsGivenAndAnswersWithTheWatchLink) {
  server.serve("/oembed", FixtureResponse::json(kAnswer));
  auto info = quick("https://www.youtube.com/watch?v=abc123&t=42s");
  ASSERT_TRUE(info) << info.error().message();
  // Comparing the dumped text also pins the key order, the nulls and the duration of 0 for an
  // answer that gives none. The t=42s of the link is gone from both links here.
  EXPECT_EQ(dump_json(to_json(*info)),
            R"({"id":"abc123","title":"Artist - Song","url":"https://www.youtube.com/watch?v=abc123",)"
            R"("thumbnail":"https://i.ytimg.com/vi/abc123/hqdefault.jpg","duration":0,"uploader":"Artist",)"
            R"("formats":[],"description":null,"view_count":null,"upload_date":null,)"
            R"("webpage_url":"https://www.youtube.com/watch?v=abc123","channel":null,"channel_id":null,)"
            R"("like_count":null,"is_live":null,"artist":null,"album":null,"track":null,"release_year":null,)"
            R"("chapters":null})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/oembed");
  // The link's own & must arrive as %26; left bare, t=42s would become a separate parameter
  // instead of part of url.
  EXPECT_EQ(requests[0].query, "url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc123%26t%3D42s&format=json");
  EXPECT_EQ(requests[0].header("user-agent"), std::string(BROWSER_USER_AGENT));
}

TEST_F(QuickInfoTest, Failures) {
  struct Case {
    std::string name;
    FixtureResponse response;
    std::string error;
  } cases[] = {
      {"missing thumbnail", FixtureResponse::json(R"({"title":"T","author_name":"A"})"),
       "Failed to parse quick metadata: missing field `thumbnail_url`"},
      {"title not text", FixtureResponse::json(R"({"title":5,"author_name":"A","thumbnail_url":"x"})"),
       "Failed to parse quick metadata: invalid type for field `title`: expected a string, got number"},
      {"not json", FixtureResponse::text("<html>Unauthorized</html>"),
       "Failed to parse quick metadata: the answer is not valid JSON"},
      {"404", FixtureResponse::status_only(404),
       "Quick metadata HTTP error: HTTP status client error (404 Not Found) for url (" + server.base_url() +
           "/oembed?url=https%3A%2F%2Fyoutu.be%2Fabc123&format=json)"},
      {"503", FixtureResponse::status_only(503),
       "Quick metadata HTTP error: HTTP status server error (503 Service Unavailable) for url (" +
           server.base_url() + "/oembed?url=https%3A%2F%2Fyoutu.be%2Fabc123&format=json)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/oembed", c.response);
    auto info = quick("https://youtu.be/abc123");
    // A lookup that succeeds here ends the whole test, so the later cases do not run.
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), c.error);
  }
}

TEST_F(QuickInfoTest, GivesUpAfterThreeSeconds) {
  FixtureResponse slow = FixtureResponse::json(kAnswer);
  // Six seconds lies past the 5.5 second upper bound, so a lookup that waited for the answer would
  // fail the test.
  slow.delay = std::chrono::seconds(6);
  server.serve("/oembed", slow);
  const auto started = std::chrono::steady_clock::now();
  auto info = quick("https://www.youtube.com/shorts/abc123");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(info);
  // rfind from position 0 matches only at the start, which leaves the rest of the message open.
  EXPECT_EQ(info.error().message().rfind("Quick metadata request failed: ", 0), 0u) << info.error().message();
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(5500));
}

TEST_F(QuickInfoTest, RefusesOtherLinksBeforeAnyRequest) {
  // With a good answer ready, a link wrongly let through would succeed and be noticed.
  server.serve("/oembed", FixtureResponse::json(kAnswer));
  for (const char* link : {"https://www.youtube.com/playlist?list=PL123", "https://vimeo.com/123", ""}) {
    auto info = quick(link);
    ASSERT_FALSE(info) << link;
    EXPECT_EQ(info.error().message(), "Not a supported YouTube video URL");
  }
  EXPECT_EQ(server.hits("/oembed"), 0u);
}

TEST_F(QuickInfoTest, NoServerMeansARequestFailure) {
  OembedSource src;
  src.base_url = test::refused_url("");
  // The link has no scheme, yet it must pass the link check: the expected error comes from the
  // request.
  auto info = test::run_sync(rt, [&] { return get_quick_video_info(rt.blocking_pool(), src, "youtu.be/abc"); });
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message().rfind("Quick metadata request failed: ", 0), 0u) << info.error().message();
}

}  // namespace
}  // namespace lk
