// The results-page reader: markers, the renderer walk and the text rules.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "discovery/search_page.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

using namespace std::chrono;

// A fixed date makes the results independent of the clock. It is the day after a leap day, so
// going back one day must give 29 February.
constexpr year_month_day kToday = 2024y / March / 1;

std::string fixture_data() { return test::read_text(std::string(LARKSPUR_TEST_FIXTURES) + "/search/initial_data.json"); }

// The first script ends with the same text as the end marker, so the reader must look for that
// marker after the start marker. The last script has it once more, so the reader must stop at the
// first one that follows.
std::string page_around(const std::string& data) {
  return "<html><head><script>var other = 1;</script></head><body><script nonce=\"x\">var ytInitialData = " + data +
         ";</script><script>var ytInitialPlayerResponse = {};</script></body></html>";
}

// The limit of 10 is above the five usable videos, so order, duplicates and defaults decide the
// result here, not the limit.
TEST(SearchPage, SyntheticPageGivesEachUsableVideoOnceInWalkOrder) {
  auto results = parse_results_page(page_around(fixture_data()), 10, kToday);
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 5u);

  const SearchResult& a = (*results)[0];
  EXPECT_EQ(a.id, "vidAAAAAAA1");
  EXPECT_EQ(a.title, "Caf\u00e9 tour");
  EXPECT_EQ(a.url, "https://www.youtube.com/watch?v=vidAAAAAAA1");
  EXPECT_EQ(a.webpage_url, a.url);
  EXPECT_EQ(a.thumbnail, "https://i.ytimg.com/vi/vidAAAAAAA1/hq720.jpg");
  // The length 12:34:56 is 12 × 3600 + 34 × 60 + 56 = 45296 seconds.
  EXPECT_EQ(a.duration, 45296.0);
  EXPECT_EQ(a.uploader, "Owner A");
  EXPECT_EQ(a.view_count, 1234567);  // the long text wins over the short one
  // One year is 365 days, not a calendar year. With 29 February 2024 in between, the date is 2
  // March 2023 and not 1 March.
  EXPECT_EQ(a.upload_date, "20230302");

  // The shelf inside the main list comes first in the walk; the later
  // main-list copy is dropped.
  const SearchResult& b = (*results)[1];
  EXPECT_EQ(b.id, "vidBBBBBBB2");
  EXPECT_EQ(b.title, "Shelf copy of B");
  EXPECT_EQ(b.duration, std::nullopt);    // "LIVE"
  EXPECT_EQ(b.view_count, std::nullopt);  // "No views"
  EXPECT_EQ(b.upload_date, "20240301");   // streamed hours ago: today
  EXPECT_EQ(b.thumbnail, std::nullopt);
  EXPECT_EQ(b.uploader, std::nullopt);

  // "primaryContents" sorts before "secondaryContents": the main-list copy
  // wins although the shelf copy comes first in the page text.
  const SearchResult& d = (*results)[2];
  EXPECT_EQ(d.id, "vidDDDDDDD4");
  EXPECT_EQ(d.title, "Main-list copy of D");
  EXPECT_EQ(d.duration, 245.0);
  EXPECT_EQ(d.view_count, 12);  // short text used when the long one is absent
  EXPECT_EQ(d.upload_date, std::nullopt);

  const SearchResult& e = (*results)[3];
  // A video without readable title text is kept under the default title.
  EXPECT_EQ(e.title, "Unknown Title");
  EXPECT_EQ(e.thumbnail, std::nullopt);
  EXPECT_EQ(e.uploader, "Owner E");

  const SearchResult& f = (*results)[4];
  EXPECT_EQ(f.id, "vidFFFFFFF6");
  EXPECT_EQ(f.duration, 3723.0);
  EXPECT_EQ(f.upload_date, "20240101");  // 60 days before 1 March 2024

  const ojson wire = to_json(a);
  // Comparing the dumped text fixes the order of the members and the number format too: the
  // duration keeps its ".0" while the view count has none.
  EXPECT_EQ(dump_json(wire),
            "{\"id\":\"vidAAAAAAA1\",\"title\":\"Caf\u00e9 tour\",\"url\":\"https://www.youtube.com/watch?v=vidAAAAAAA1\","
            "\"webpage_url\":\"https://www.youtube.com/watch?v=vidAAAAAAA1\","
            "\"thumbnail\":\"https://i.ytimg.com/vi/vidAAAAAAA1/hq720.jpg\",\"duration\":45296.0,"
            "\"uploader\":\"Owner A\",\"view_count\":1234567,\"upload_date\":\"20230302\"}");
  // Absent values are written as null; the members are not left out.
  EXPECT_EQ(dump_json(to_json(e)),
            "{\"id\":\"vidEEEEEEE5\",\"title\":\"Unknown Title\",\"url\":\"https://www.youtube.com/watch?v=vidEEEEEEE5\","
            "\"webpage_url\":\"https://www.youtube.com/watch?v=vidEEEEEEE5\",\"thumbnail\":null,\"duration\":null,"
            "\"uploader\":\"Owner E\",\"view_count\":null,\"upload_date\":null}");
}

// Limit zero is a success with an empty list, and a limit above the number of videos returns them
// all. Smaller limits give the beginning of the same walk.
TEST(SearchPage, WalkStopsAtTheLimit) {
  const std::string page = page_around(fixture_data());
  struct Case {
    std::size_t limit;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"vidAAAAAAA1"}},
      {2, {"vidAAAAAAA1", "vidBBBBBBB2"}},
      {100, {"vidAAAAAAA1", "vidBBBBBBB2", "vidDDDDDDD4", "vidEEEEEEE5", "vidFFFFFFF6"}},
  };
  for (const auto& c : cases) {
    auto results = parse_results_page(page, c.limit, kToday);
    ASSERT_TRUE(results.ok());
    std::vector<std::string> ids;
    for (const auto& r : *results) ids.push_back(r.id);
    EXPECT_EQ(ids, c.ids) << "limit " << c.limit;
  }
}

// The markers must match to the character: a missing space before the equals sign hides the start,
// and an extra space before the closing tag hides the end. Invalid UTF-8 is a parse failure here,
// whereas the yt-dlp reader replaces such bytes. The long run of brackets must produce an error
// rather than exhaust the stack.
TEST(SearchPage, MarkerAndParseFailures) {
  struct Case {
    std::string page;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"<html>no data here</html>", "ytInitialData marker not found"},
      {"var ytInitialData= {};</script>", "ytInitialData marker not found"},
      {"var ytInitialData = {\"a\": 1}; </script>", "ytInitialData script end not found"},
      // The end marker must come after the start marker.
      {";</script>var ytInitialData = {}", "ytInitialData script end not found"},
      {"var ytInitialData = {\"a\": ;</script>", "Failed to parse ytInitialData: "},
      {"var ytInitialData = ;</script>", "Failed to parse ytInitialData: "},
      {"var ytInitialData = " + std::string(100000, '[') + ";</script>", "Failed to parse ytInitialData: "},
      {"var ytInitialData = {\"t\": \"\xff\xfe\"};</script>", "Failed to parse ytInitialData: "},
  };
  for (const auto& c : cases) {
    auto r = parse_results_page(c.page, 10, kToday);
    // Cut to 60 characters because one of the pages holds 100000 brackets.
    ASSERT_FALSE(r.ok()) << c.page.substr(0, 60);
    EXPECT_TRUE(r.error().message().starts_with(c.error_prefix)) << r.error().message();
    // A prefix that ends in a colon must be followed by some detail; the marker errors are
    // complete in themselves.
    if (c.error_prefix.ends_with(": ")) {
      EXPECT_GT(r.error().message().size(), c.error_prefix.size());
    }
  }
}

// Valid JSON of an unexpected shape is an empty success, which the whole search reports
// differently from a failure. A renderer needs both an id and a title member to count, so one with
// only one of them is dropped.
TEST(SearchPage, WrongShapesGiveNoResultsRatherThanErrors) {
  const char* bodies[] = {
      "[]", "null", "\"text\"", "{\"videoRenderer\": []}", "{\"videoRenderer\": {\"videoId\": \"x\"}}",
      "{\"videoRenderer\": {\"title\": {\"simpleText\": \"no id\"}}}",
  };
  for (const char* body : bodies) {
    auto r = parse_results_page(std::string("var ytInitialData = ") + body + ";</script>", 10, kToday);
    ASSERT_TRUE(r.ok()) << body;
    EXPECT_TRUE(r->empty()) << body;
  }
  // A renderer that is itself the root, with a title of the wrong kind.
  auto r = parse_results_page("var ytInitialData = {\"videoRenderer\": {\"videoId\": \"x\", \"title\": 5}};</script>", 10,
                              kToday);
  ASSERT_TRUE(r.ok());
  // The title member is present, which is enough to count; since it holds no text, the default
  // title is used.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].title, "Unknown Title");
}

TEST(SearchPage, DeepNestingIsWalkedWithoutRecursion) {
  // Far deeper than any call stack would take one frame per level.
  json root = json::object();
  // Starts as the innermost value; the loop below wraps it in one more array each time round.
  root["videoRenderer"] = {{"videoId", "deep"}, {"title", {{"simpleText", "Deep"}}}};
  for (int i = 0; i < 200000; ++i) {
    json outer = json::array();
    // Moving keeps each step cheap; a copy would duplicate the whole nest built so far at every
    // level.
    outer.push_back(std::move(root));
    root = std::move(outer);
  }
  // Object members are visited in key order, so the nest under "a" must be walked to its end
  // before "b" is reached.
  json top = {{"a", std::move(root)}, {"b", {{"videoRenderer", {{"videoId", "shallow"}, {"title", 1}}}}}};
  std::vector<SearchResult> results;
  // Called directly on the built value, so the test covers the walk alone and not the text parser.
  collect_video_renderers(top, 10, results, kToday);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, "deep");
  EXPECT_EQ(results[1].id, "shallow");
}

// A string in simpleText wins even when it is empty. Otherwise the texts of the runs are joined
// and entries of the wrong kind skipped, so "a", 1, "b" and "c" give "ac". Runs that join to
// nothing count as absent, unlike an empty simpleText.
TEST(SearchPage, DisplayText) {
  struct Case {
    const char* node;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"simpleText": "plain"})", "plain"},
      {R"({"simpleText": ""})", ""},
      {R"({"simpleText": "wins", "runs": [{"text": "runs"}]})", "wins"},
      {R"({"simpleText": 5, "runs": [{"text": "a"}, {"text": 1}, "b", {"text": "c"}]})", "ac"},
      {R"({"runs": []})", std::nullopt},
      {R"({"runs": [{"text": ""}]})", std::nullopt},
      {R"({"runs": {"text": "not a list"}})", std::nullopt},
      {R"("bare text")", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(json::parse(c.node)), c.text) << c.node;
}

// Pieces are folded from the left as total × 60 + piece, so 4:05 is 4 × 60 + 5 = 245. At the edge,
// 307445734561825860 × 60 + 15 is exactly the largest 64-bit value, and one more minute passes it.
// A plus sign before a piece is accepted, but an empty piece, a minus sign or a space is not.
TEST(SearchPage, LengthText) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"1:02:03", 3723},
      {"4:05", 245},
      {"12:34:56", 45296},
      {"59", 59},
      {"+1:+05", 65},
      {"0:00", 0},
      {"LIVE", std::nullopt},
      {"", std::nullopt},
      {"1::2", std::nullopt},
      {"1:02:", std::nullopt},
      {"-1:00", std::nullopt},
      {" 1:00", std::nullopt},
      {"1:0a", std::nullopt},
      {"+", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // one piece past 64 bits
      {"307445734561825860:15", 18446744073709551615ull},
      {"307445734561825861:0", std::nullopt},  // the fold passes 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_length_text(c.text), c.seconds) << c.text;
}

// The ASCII digits are gathered and everything else is ignored, so commas vanish and "1.2M" reads
// as 12, with no scaling. Text without such digits, or a number above the signed 64-bit maximum,
// gives nothing.
TEST(SearchPage, ViewCountText) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> count;
  };
  const Case cases[] = {
      {"1,234,567 views", 1234567},
      {"1.2M views", 12},
      {"No views", std::nullopt},
      {"", std::nullopt},
      {"\xd9\xa3 views", std::nullopt},  // Arabic-Indic digit: not ASCII
      {"9223372036854775807", INT64_MAX},
      {"9,223,372,036,854,775,808 views", std::nullopt},
      {"007 views", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_view_count_text(c.text), c.count) << c.text;
}

// Seconds, minutes and hours mean today whatever their number; a week is 7 days, a month 30 and a
// year 365. One leading "Streamed" or "Premiered" is allowed, and "ago" must be the last word.
// 2025 years is 739125 days, which lands on 5 July of year 0; one year more falls before it and
// gives nothing.
TEST(SearchPage, RelativeUploadDate) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"1 year ago", "20230302"},
      {"2 hours ago", "20240301"},
      {"30 seconds ago", "20240301"},
      {"1 minute ago", "20240301"},
      {"1 day ago", "20240229"},
      {"3 weeks ago", "20240209"},
      {"2 months ago", "20240101"},
      {"Streamed 5 hours ago", "20240301"},
      {"Streamed 2 days ago", "20240228"},
      {"Premiered 2 months ago", "20240101"},
      {"  \t4 days ago\n", "20240226"},
      {"4\u00a0days  ago", "20240226"},  // any white space between the words
      {"+4 days ago", "20240226"},
      {"1 dayss ago", "20240229"},
      {"Premieres in 3 hours", std::nullopt},
      {"Scheduled for 3/4/24", std::nullopt},
      {"Streamed live on Jan 5, 2024", std::nullopt},
      {"3 days", std::nullopt},
      {"ago", std::nullopt},
      {" ago", std::nullopt},
      {"3 Days ago", std::nullopt},
      {"3 fortnights ago", std::nullopt},
      {"three days ago", std::nullopt},
      {"-3 days ago", std::nullopt},
      {"3 days ago ago", std::nullopt},
      {"Streamed Premiered 3 days ago", std::nullopt},
      {"2025 years ago", "00000705"},
      {"2026 years ago", std::nullopt},  // before year 0
      {"18446744073709551615 hours ago", "20240301"},
      {"18446744073709551615 days ago", std::nullopt},
      {"18446744073709551615 years ago", std::nullopt},  // overflows the day count
  };
  for (const auto& c : cases) EXPECT_EQ(relative_upload_date(c.text, kToday), c.date) << c.text;
}

TEST(SearchPage, RelativeUploadDateUsesTheLocalCalendar) {
  // In a zone 14 hours ahead of UTC the local date differs from the UTC date
  // for most of the day; "today" must be the local one.
  const char* old_tz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; after this, the pointer serves
  // only to tell whether the variable was set.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  // POSIX zone names reverse the sign, so "GMT-14" is 14 hours ahead of UTC.
  setenv("TZ", "Etc/GMT-14", 1);
  // Makes the C library read the changed variable; localtime_r is not required to do so itself.
  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char expected[16];
  std::strftime(expected, sizeof expected, "%Y%m%d", &local);
  // Without a date argument the function takes today from the clock. EXPECT lets the test go on
  // after a mismatch, so the zone is still restored.
  EXPECT_EQ(relative_upload_date("2 hours ago"), std::string(expected));
  // An unset variable must become unset again: an empty TZ is a setting of its own and would not
  // bring back the system's zone.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace lk
