// The yt-dlp search's pure parts: cookie browser, arguments, output lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "discovery/search.hpp"

namespace lk {
namespace {

// Cookies are used only when the switch is the JSON value true; the string "true" and the number 1
// count as off. Once it is on, the browser name must match exactly, so "Firefox" and "firefox "
// both end up as chrome, as do a missing name and one that is not a string. "Chrome" gives chrome
// by that same default.
TEST(SearchFallback, CookieBrowserFromSettings) {
  struct Case {
    const char* settings;
    std::optional<std::string> browser;
  };
  const Case cases[] = {
      {R"({"useBrowserCookiesForSearch": false, "searchCookiesBrowser": "firefox"})", std::nullopt},
      {R"({"searchCookiesBrowser": "firefox"})", std::nullopt},
      {R"({"useBrowserCookiesForSearch": "true", "searchCookiesBrowser": "firefox"})", std::nullopt},
      {R"({"useBrowserCookiesForSearch": 1, "searchCookiesBrowser": "firefox"})", std::nullopt},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "firefox"})", "firefox"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "edge"})", "edge"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "brave"})", "brave"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "safari"})", "safari"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "chrome"})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "Chrome"})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "Firefox"})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "opera"})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": "firefox "})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true, "searchCookiesBrowser": 3})", "chrome"},
      {R"({"useBrowserCookiesForSearch": true})", "chrome"},
      {R"([])", std::nullopt},
  };
  // Settings whose root is an array read as cookies off, not as an error.
  for (const auto& c : cases) EXPECT_EQ(search_cookie_browser(json::parse(c.settings)), c.browser) << c.settings;
}

TEST(SearchFallback, Arguments) {
  EXPECT_THAT(ytdlp_search_args("abc", 10, std::nullopt),
              testing::ElementsAre("--ignore-config", "--dump-json", "--flat-playlist", "--no-warnings", "--quiet",
                                   "--encoding", "utf-8", "ytsearch10:abc"));
  // The query is joined to the search prefix in one argument, so its leading dash and its spaces
  // create no options. The cookie options come after the search term.
  EXPECT_THAT(ytdlp_search_args("-rf --exec x", 0, std::string("safari")),
              testing::ElementsAre("--ignore-config", "--dump-json", "--flat-playlist", "--no-warnings", "--quiet",
                                   "--encoding", "utf-8", "ytsearch0:-rf --exec x", "--cookies-from-browser",
                                   "safari"));
  // The limit is printed as an unsigned 64-bit number, and an empty query still leaves the colon
  // at the end.
  EXPECT_EQ(ytdlp_search_args("", 18446744073709551615ull, std::nullopt).back(), "ytsearch18446744073709551615:");
}

TEST(SearchFallback, OutputLines) {
  // Eight lines: six give results, one is blank and one is not JSON. The third record ends in CR
  // LF and the last line has no line feed, and both must still be read.
  const std::string out =
      "{\"id\": \"abcdefghijk\", \"title\": \"First\", \"url\": \"https://u.test/a\", \"thumbnails\": "
      "[{\"url\": \"https://t.test/1.jpg\"}, {\"url\": \"https://t.test/2.jpg\"}], \"duration\": 212.5, "
      "\"channel\": \"Chan\", \"view_count\": 1500, \"upload_date\": \"20240102\"}\n"
      "{\"title\": \"No id\", \"view_count\": 99999999999999999999, \"duration\": \"long\", \"thumbnails\": []}\n"
      "   \t \n"
      "not json {\n"
      "{\"id\": \"zz\", \"webpage_url\": \"https://w.test/z\", \"url\": \"https://u.test/z\", \"thumbnail\": "
      "\"https://t.test/z.jpg\", \"uploader\": \"Up\", \"channel\": \"ignored\", \"view_count\": -3, "
      "\"duration\": 7}\r\n"
      "{\"id\": \"big\", \"view_count\": 9223372036854775808, \"title\": 5, \"thumbnails\": [{\"url\": 1}]}\n"
      "[1, 2]\n"
      "{\"id\": \"caf\xc3\xa9\xff\"}";

  testing::internal::CaptureStderr();
  const auto results = parse_ytdlp_search_output(out);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_THAT(diagnostics, testing::StartsWith("Failed to parse search result: "));
  // One line feed means one report: the malformed line is named, the blank one is skipped
  // silently.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);

  ASSERT_EQ(results.size(), 6u);
  // The watch address is built from the id, while the record's own "url" moves to webpage_url. The
  // first of the two thumbnails is taken, and the channel stands in for the missing uploader.
  EXPECT_EQ(dump_json(to_json(results[0])),
            "{\"id\":\"abcdefghijk\",\"title\":\"First\",\"url\":\"https://www.youtube.com/watch?v=abcdefghijk\","
            "\"webpage_url\":\"https://u.test/a\",\"thumbnail\":\"https://t.test/1.jpg\",\"duration\":212.5,"
            "\"uploader\":\"Chan\",\"view_count\":1500,\"upload_date\":\"20240102\"}");
  // Without any address in the record, webpage_url repeats the built one, even though the id is
  // empty. A length given as text and a count too large for 64 bits become null.
  EXPECT_EQ(dump_json(to_json(results[1])),
            "{\"id\":\"\",\"title\":\"No id\",\"url\":\"https://www.youtube.com/watch?v=\","
            "\"webpage_url\":\"https://www.youtube.com/watch?v=\",\"thumbnail\":null,\"duration\":null,"
            "\"uploader\":null,\"view_count\":null,\"upload_date\":null}");
  // Here the more specific members win: webpage_url over url, uploader over channel. The negative
  // count is kept, and the whole number 7 is written as 7.0 because durations are floating point.
  EXPECT_EQ(dump_json(to_json(results[2])),
            "{\"id\":\"zz\",\"title\":\"Unknown Title\",\"url\":\"https://www.youtube.com/watch?v=zz\","
            "\"webpage_url\":\"https://w.test/z\",\"thumbnail\":\"https://t.test/z.jpg\",\"duration\":7.0,"
            "\"uploader\":\"Up\",\"view_count\":-3,\"upload_date\":null}");
  EXPECT_EQ(results[3].id, "big");
  // The input is 2 to the power 63, one more than the field can hold; it becomes absent instead of
  // wrapping to a negative count.
  EXPECT_EQ(results[3].view_count, std::nullopt);  // past the signed 64-bit range
  EXPECT_EQ(results[3].title, "Unknown Title");
  // The list has an entry, but its address is a number, so no thumbnail is taken.
  EXPECT_EQ(results[3].thumbnail, std::nullopt);
  // A parsed value that is not an object still counts, with every default.
  EXPECT_EQ(results[4].id, "");
  EXPECT_EQ(results[4].title, "Unknown Title");
  // Invalid UTF-8 was replaced before parsing, not a reason to drop the line.
  EXPECT_EQ(results[5].id, "caf\xc3\xa9\xef\xbf\xbd");

  // No output is an empty list at this level; the whole search turns it into an error later.
  EXPECT_TRUE(parse_ytdlp_search_output("").empty());
  EXPECT_TRUE(parse_ytdlp_search_output("\n\r\n  \n").empty());
}

}  // namespace
}  // namespace lk
