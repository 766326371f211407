// The whole search: the results page from a loopback fixture server, the
// fallback to a fake yt-dlp in the managed tool folder of a temporary HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>

#include "tools/tool_lookup.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "discovery/search.hpp"
#include "support/async_test.hpp"
#include "support/fake_ytdlp_record.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// Keeps a copy of each event in order of arrival, so a test can check afterwards which fallbacks
// were announced. The lock covers emit alone; tests read and clear the list directly, which
// belongs between searches and not during one.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const ojson& payload) override {
    std::lock_guard lk(m_);
    events.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, ojson>> events;

 private:
  std::mutex m_;
};

std::string initial_data() {
  return test::read_text(fs::path(LARKSPUR_TEST_FIXTURES) / "search" / "initial_data.json");
}

// Puts the data between the exact start and end markers the page reader looks for; a change in
// spacing here would turn every page into a marker failure.
std::string page_with(const std::string& data) {
  return "<!DOCTYPE html><html><body><script>var ytInitialData = " + data + ";</script></body></html>";
}

// The local date `days` days ago, worked out by the C library.
std::string local_date_days_ago(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // This may make the day zero or negative; mktime brings the fields back into range, so day 1
  // minus 1 becomes the last day of the previous month.
  t.tm_mday -= days;
  // Noon keeps the date steady when a clock change lies in between: an hour's shift from midnight
  // could land on the neighbouring day.
  t.tm_hour = 12;
  // A negative value makes mktime work out whether daylight saving applies on the target date,
  // instead of reusing today's setting.
  t.tm_isdst = -1;
  std::mktime(&t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

class Search : public testing::Test {
 protected:
  // What the search command hands the search: the fixture server as
  // YouTube, the yt-dlp of the test's home, no cookies.
  SearchServices services() {
    SearchServices s;
    s.pool = &rt_.blocking_pool();
    // A test that sets youtube_ redirects the page request; with the member empty, the request
    // goes to the fixture server.
    s.page.base_url = youtube_.empty() ? server_.base_url() : youtube_;
    s.cookie_browser = search_cookie_browser(settings_);
    // The lookup runs when the search calls it, not when the services are built, so it finds
    // whichever fake is installed at that moment.
    s.ytdlp = [] {
      const ToolRoots roots = default_tool_roots();
      return resolve_program(resolve_ytdlp_path(roots), roots);
    };
    // The fixture keeps its own handle to the sink, so the events can still be read after the
    // search is over.
    s.events = sink_;
    return s;
  }

  // The fake yt-dlp where the managed copy would be.
  fs::path install_fake(const std::string& fixture) {
    return test::place_fake_program("search", fixture, home_.tool_dir() / "yt-dlp");
  }

  Result<std::vector<SearchResult>> search(std::string query, std::optional<std::uint64_t> limit,
                                           std::string* diagnostics = nullptr) {
    // The capture spans exactly one search, since Google Test permits one stderr capturer at a
    // time. It also means that diagnostics stay out of the test log unless a caller asks for them.
    testing::internal::CaptureStderr();
    // The lambda refers to the parameters of this function, which stay alive until run_sync has
    // handed back the result.
    auto r = test::run_sync(rt_, [&] { return search_youtube(services(), query, limit); });
    const std::string err = testing::internal::GetCapturedStderr();
    if (diagnostics != nullptr) *diagnostics = err;
    return r;
  }

  std::vector<std::string> fallback_reasons() const {
    std::vector<std::string> reasons;
    for (const auto& [name, payload] : sink_->events) {
      // Any event of another name fails the test here, so callers need to compare the reasons
      // alone.
      EXPECT_EQ(name, "search_fallback");
      reasons.push_back(payload.at("reason").get<std::string>());
    }
    return reasons;
  }

  test::TempHome home_;
  Runtime rt_{2, 2};
  test::FixtureServer server_{test::FixtureServer::Http};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::string youtube_;                 // where the page request goes; empty: the fixture server
  json settings_ = json::object();      // the settings the search command reads
};

TEST_F(Search, FastPathAnswersFromTheResultsPage) {
  server_.serve("/results", test::FixtureResponse::text(page_with(initial_data()), "text/html; charset=utf-8"));
  // Installed although it must not run: an unwanted fallback would then leave its .args record,
  // which the check below would find.
  const fs::path fake = install_fake("ytdlp-search-ok");

  // The query holds a letter outside ASCII, spaces and an ampersand, each of which has to be
  // encoded differently in the request.
  auto results = search("caf\u00e9 & more", std::nullopt);
  ASSERT_TRUE(results.ok()) << results.error().message();
  std::vector<std::string> ids;
  for (const auto& r : *results) ids.push_back(r.id);
  EXPECT_THAT(ids, testing::ElementsAre("vidAAAAAAA1", "vidBBBBBBB2", "vidDDDDDDD4", "vidEEEEEEE5", "vidFFFFFFF6"));
  // A relative year counts as 365 days and a month as 30, so the last result's date is 60 days
  // back. The expected dates come from the C library, not from the code under test.
  EXPECT_EQ((*results)[0].upload_date, local_date_days_ago(365));
  EXPECT_EQ((*results)[1].upload_date, local_date_days_ago(0));
  EXPECT_EQ((*results)[4].upload_date, local_date_days_ago(60));

  EXPECT_TRUE(sink_->events.empty());
  EXPECT_FALSE(fs::exists(fake.string() + ".args"));  // yt-dlp never ran

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/results");
  // The accented letter is sent as its two UTF-8 bytes, spaces become plus signs, and the
  // ampersand is escaped so that it does not begin a second parameter.
  EXPECT_EQ(requests[0].query, "search_query=caf%C3%A9+%26+more");
  EXPECT_EQ(requests[0].header("accept-language"), "en-US,en;q=0.9");
  EXPECT_EQ(requests[0].header("user-agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/126.0 Safari/537.36");

  // The limit cuts the walk; an absent limit means ten.
  auto two = search("x", 2);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
}

TEST_F(Search, BodyIsDecodedByItsCharset) {
  // The single byte E9 is the accented letter in Latin-1 but not valid UTF-8. Parsed without
  // conversion, the page would be a JSON failure rather than a wrong title.
  const std::string latin1 = "{\"videoRenderer\": {\"videoId\": \"latin1video\", \"title\": {\"simpleText\": \"Caf\xe9\"}}}";
  server_.serve("/results", test::FixtureResponse::text(page_with(latin1), "text/html; charset=ISO-8859-1"));
  auto results = search("q", std::nullopt);
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].title, "Caf\u00e9");
}

// Each case makes the page step fail or come back empty, then checks the event, the diagnostic and
// the search term given to yt-dlp. An error and an empty result are announced with different
// reasons.
TEST_F(Search, FallsBackWithTheRightReason) {
  struct Case {
    std::string name;
    std::optional<test::FixtureResponse> page;  // nothing: the server is not reachable
    std::optional<std::uint64_t> limit;
    std::string reason;
    // Compared as a prefix, because the cases that end in a colon are followed by detail from a
    // library or the system.
    std::string diagnostic;
    std::string search_term;
  };
  const std::string failed = "Fast search unavailable \u2014 using slower yt-dlp (this can take 10-25s)\u2026";
  const std::string empty = "Fast search returned nothing \u2014 using slower yt-dlp\u2026";
  const std::string failed_line = "YouTube page search failed; falling back to yt-dlp: ";
  const std::string empty_line = "YouTube page search returned no results; falling back to yt-dlp\n";
  const Case cases[] = {
      {"server error", test::FixtureResponse::status_only(500), std::nullopt, failed,
       failed_line + "YouTube search page HTTP error: 500 Internal Server Error\n", "ytsearch10:abc"},
      {"not found", test::FixtureResponse::status_only(404), 3, failed,
       failed_line + "YouTube search page HTTP error: 404 Not Found\n", "ytsearch3:abc"},
      {"no start marker", test::FixtureResponse::text("<html>consent page</html>", "text/html"), std::nullopt,
       failed, failed_line + "ytInitialData marker not found\n", "ytsearch10:abc"},
      {"no end marker",
       test::FixtureResponse::text("<script>var ytInitialData = " + initial_data() + "</script>", "text/html"),
       std::nullopt, failed, failed_line + "ytInitialData script end not found\n", "ytsearch10:abc"},
      {"bad json", test::FixtureResponse::text("var ytInitialData = {\"a\": [};</script>", "text/html"),
       std::nullopt, failed, failed_line + "Failed to parse ytInitialData: ", "ytsearch10:abc"},
      {"unreachable", std::nullopt, std::nullopt, failed, failed_line + "YouTube search page request failed: ",
       "ytsearch10:abc"},
      {"no renderers", test::FixtureResponse::text(page_with("{\"contents\": []}"), "text/html"), std::nullopt,
       empty, empty_line, "ytsearch10:abc"},
      {"limit zero", test::FixtureResponse::text(page_with(initial_data()), "text/html"), 0, empty, empty_line,
       "ytsearch0:abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so events from the previous case must go before the next
    // search.
    sink_->events.clear();
    if (c.page) {
      // Set again each time, since the unreachable case leaves a refused address behind for the
      // cases after it.
      youtube_ = server_.base_url();
      server_.serve("/results", *c.page);
    } else {
      youtube_ = test::refused_url("");
    }
    const fs::path fake = install_fake("ytdlp-search-ok");
    // The record grows with each run, so an old one would spoil the count of one below. Removing a
    // file that does not exist is no error.
    fs::remove(fake.string() + ".args");

    std::string diagnostics;
    auto results = search("abc", c.limit, &diagnostics);
    ASSERT_TRUE(results.ok()) << results.error().message();
    // This holds for limit zero as well: the limit reaches yt-dlp in the search term, but what the
    // program prints is not cut afterwards.
    EXPECT_EQ(results->size(), 3u);  // what the fake printed
    EXPECT_THAT(fallback_reasons(), testing::ElementsAre(c.reason));
    EXPECT_THAT(diagnostics, testing::StartsWith(c.diagnostic));
    const auto runs = test::recorded_runs(fake);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].back(), c.search_term);
  }
}

TEST_F(Search, FallbackUsesTheCookieBrowserFromTheSettings) {
  server_.serve("/results", test::FixtureResponse::status_only(503));
  const fs::path fake = install_fake("ytdlp-search-cookies-fail");
  // The capitalised name is not a known one, so the expected argument is the default, chrome.
  settings_ = json{{"useBrowserCookiesForSearch", true}, {"searchCookiesBrowser", "Chrome"}};
  auto results = search("abc", std::nullopt);
  ASSERT_TRUE(results.ok()) << results.error().message();
  // This id comes from the second run: when the run with cookies fails, the search tries again
  // without them.
  EXPECT_EQ((*results)[0].id, "cookieless1");
  const auto runs = test::recorded_runs(fake);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0], testing::ElementsAre("--ignore-config", "--dump-json", "--flat-playlist", "--no-warnings",
                                            "--quiet", "--encoding", "utf-8", "ytsearch10:abc",
                                            "--cookies-from-browser", "chrome"));
  // Ten arguments less the cookie option and its value; the search term is now last.
  EXPECT_EQ(runs[1].size(), 8u);
  EXPECT_EQ(runs[1].back(), "ytsearch10:abc");
}

// When the fallback fails too, the caller gets the fallback's error, not the page's HTTP error.
// Finding nothing is an error as well, distinct from a failed run.
TEST_F(Search, FallbackErrorsReachTheCaller) {
  server_.serve("/results", test::FixtureResponse::status_only(500));
  install_fake("ytdlp-search-nothing");
  auto nothing = search("abc", std::nullopt);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "No search results found");

  // Takes the place of the first fake at the same path; the next search looks the program up anew.
  install_fake("ytdlp-search-fail");
  auto failed = search("abc", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().message(), testing::StartsWith("yt-dlp search failed: ERROR: [youtube:search]"));
}

TEST_F(Search, QueriesOfAnySize) {
  server_.serve("/results", test::FixtureResponse::status_only(500));
  const fs::path fake = install_fake("ytdlp-search-ok");

  // Used unchanged: neither trimmed nor refused when empty.
  auto empty = search("", std::nullopt);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  auto spaced = search("  two  words\n", std::nullopt);
  ASSERT_TRUE(spaced.ok()) << spaced.error().message();
  // The record was not removed between the two searches, so both runs are in it, in order.
  const auto runs = test::recorded_runs(fake);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].back(), "ytsearch10:");
  EXPECT_EQ(runs[1][7], "ytsearch10:  two  words");  // the recorder splits at the line feed

  // Far longer than one program argument may be: a clean error, no crash.
  auto huge = search(std::string(300000, 'q'), std::nullopt);
  ASSERT_FALSE(huge.ok());
  EXPECT_THAT(huge.error().message(), testing::StartsWith("Failed to execute yt-dlp: "));
}

// Calls the page step directly, so no fallback hides its error. The server waits 3 seconds against
// a limit of 500 milliseconds, a gap wide enough that a slow machine does not change the outcome.
TEST_F(Search, SlowPageCountsAsAFailureAfterTheTimeLimit) {
  auto slow = test::FixtureResponse::text(page_with(initial_data()), "text/html");
  slow.delay = 3s;
  server_.serve("/results", slow);
  auto r = test::run_sync(rt_, [&] {
    return search_results_page(rt_.blocking_pool(), ResultsPageSource{server_.base_url(), std::nullopt, 500ms}, "q",
                               10);
  });
  ASSERT_FALSE(r.ok());
  // A timeout has the same prefix as an unreachable server, so the whole search would treat both
  // alike.
  EXPECT_THAT(r.error().message(), testing::StartsWith("YouTube search page request failed: "));
}

}  // namespace
}  // namespace lk
