// The yt-dlp search run against fake yt-dlp programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/runtime.hpp"
#include "discovery/search.hpp"
#include "support/async_test.hpp"
#include "support/fake_ytdlp_record.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

// Runs search_with_ytdlp against fakes that record their command lines, so the tests can check the
// results and also which processes were started. A test places a fixture as yt-dlp in a folder,
// calls run() with that path, and reads the record back through the same path. Naming a browser
// adds cookie arguments; if that run fails, a second one without them decides the outcome. Because
// the record belongs to the placed program, a test that counts runs needs a folder of its own for
// each case.
fs::path place_fake(const fs::path& dir, const std::string& fixture) {
  return test::place_fake_program("search", fixture, dir / "yt-dlp");
}

using test::recorded_runs;

// The arguments shared by each run, in order; the search term and any cookie option follow them.
const std::vector<std::string> kBaseArgs = {"--ignore-config", "--dump-json", "--flat-playlist", "--no-warnings",
                                            "--quiet",         "--encoding",  "utf-8"};

// Takes head by value, so the shared list is copied and stays unchanged.
std::vector<std::string> with(std::vector<std::string> head, std::initializer_list<std::string> tail) {
  head.insert(head.end(), tail);
  return head;
}

class SearchWithYtdlp : public testing::Test {
 protected:
  // A browser of nullopt means a single run without cookies. The lambda refers to these
  // parameters, which live until run_sync has returned the result.
  Result<std::vector<SearchResult>> run(const fs::path& fake, std::string query, std::uint64_t n,
                                        std::optional<std::string> browser) {
    return test::run_sync(rt_, [&] { return search_with_ytdlp(fake, query, n, browser); });
  }
  Runtime rt_{2, 2};
  test::TempDir dir_;
};

TEST_F(SearchWithYtdlp, ParsesLinesAndPassesTheExactArguments) {
  const fs::path fake = place_fake(dir_.path(), "ytdlp-search-ok");
  // The capture encloses just the run and is closed before the first assertion, so a failed
  // assertion cannot leave it open.
  testing::internal::CaptureStderr();
  auto results = run(fake, "abc", 10, std::nullopt);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(results.ok()) << results.error().message();

  // The count and the query are joined into one argument: 10 and "abc" give "ytsearch10:abc".
  EXPECT_THAT(recorded_runs(fake), testing::ElementsAre(with(kBaseArgs, {"ytsearch10:abc"})));
  // A line that does not parse is logged and skipped; the remaining lines still give three
  // results.
  EXPECT_THAT(diagnostics, testing::HasSubstr("Failed to parse search result: "));

  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].id, "abcdefghijk");
  EXPECT_EQ((*results)[0].thumbnail, "https://i.ytimg.com/first.jpg");
  EXPECT_EQ((*results)[0].duration, 212.5);
  EXPECT_EQ((*results)[0].uploader, "Some Channel");
  EXPECT_EQ((*results)[1].id, "");
  EXPECT_EQ((*results)[1].url, "https://www.youtube.com/watch?v=");
  // An absent count stays distinct from a number, and a negative one, as in the last result, is
  // kept as it is.
  EXPECT_EQ((*results)[1].view_count, std::nullopt);
  EXPECT_EQ((*results)[2].id, "zyxwvutsrqp");  // the CR LF line
  EXPECT_EQ((*results)[2].webpage_url, "https://example.test/page");
  EXPECT_EQ((*results)[2].uploader, "Uploader Z");
  EXPECT_EQ((*results)[2].view_count, -3);
}

TEST_F(SearchWithYtdlp, CookieRunFailingIsRetriedWithoutCookies) {
  const fs::path fake = place_fake(dir_.path(), "ytdlp-search-cookies-fail");
  auto results = run(fake, "two words", 5, std::string("chrome"));
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].title, "Found without cookies");
  // The matcher is ordered: the cookie run comes first, and the retry differs only in lacking the
  // two cookie arguments. A query with a space remains one argument.
  EXPECT_THAT(recorded_runs(fake),
              testing::ElementsAre(with(kBaseArgs, {"ytsearch5:two words", "--cookies-from-browser", "chrome"}),
                                   with(kBaseArgs, {"ytsearch5:two words"})));
}

TEST_F(SearchWithYtdlp, Failures) {
  struct Case {
    const char* fixture;
    std::optional<std::string> browser;
    std::string error;
    std::size_t runs;
  };
  const Case cases[] = {
      {"ytdlp-search-fail", std::nullopt,
       "yt-dlp search failed: ERROR: [youtube:search] unable to download: \xef\xbf\xbd bad byte\n", 1},
      // With cookies: the retry's standard error is the one reported.
      {"ytdlp-search-fail", std::string("firefox"),
       "yt-dlp search failed: ERROR: [youtube:search] unable to download: \xef\xbf\xbd bad byte\n", 2},
      {"ytdlp-search-nothing", std::nullopt, "No search results found", 1},
      // A cookie run that succeeds is not retried, even with nothing found.
      {"ytdlp-search-nothing", std::string("edge"), "No search results found", 1},
  };
  for (const auto& c : cases) {
    // Fixtures recur in the table, so each case gets a new folder; otherwise its count would
    // include the runs of an earlier case.
    test::TempDir dir;
    const fs::path fake = place_fake(dir.path(), c.fixture);
    testing::internal::CaptureStderr();
    auto results = run(fake, "q", 10, c.browser);
    // The text is discarded, but the call is still needed: it ends the capture, and the next case
    // cannot start another while one is active.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(results.ok()) << c.fixture;
    EXPECT_EQ(results.error().message(), c.error) << c.fixture;
    // The count tells a retry from a single run where the message is the same, as in the two
    // failing cases with 1 and 2 runs.
    EXPECT_EQ(recorded_runs(fake).size(), c.runs) << c.fixture;
  }

  auto missing = run(dir_.path() / "no-such-yt-dlp", "q", 10, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), testing::StartsWith("Failed to execute yt-dlp: "));
  // Some system text must follow the prefix; its wording is left open because it varies.
  EXPECT_GT(missing.error().message().size(), std::string("Failed to execute yt-dlp: ").size());
}

}  // namespace
}  // namespace lk
