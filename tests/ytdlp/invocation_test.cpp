// Metadata queries against fake yt-dlp programs: the exact command line, the
// three error texts, and a query abandoned by its task.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "discovery/video_queries.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

class YtdlpQueryTest : public ::testing::Test {
 protected:
  Runtime rt{2, 2};
  test::TempDir bin;

  // The tool store's lookups with no system folders: only what sits beside
  // the fake yt-dlp is found.
  YtdlpLookup lookup_for(const fs::path& ytdlp) {
    ToolRoots roots;
    roots.tool_dir = bin.path() / "no-tool-dir";
    roots.exe_dir = bin.path() / "no-exe-dir";
    roots.system_dirs = {};
    YtdlpLookup l = YtdlpLookup::with_roots(roots);
    l.ytdlp = [ytdlp] { return ytdlp.string(); };
    return l;
  }

  std::vector<std::string> recorded_args(const fs::path& ytdlp) {
    return lines_of(test::read_text(ytdlp.string() + ".args"));
  }
};

TEST_F(YtdlpQueryTest, CommandLinesWithAndWithoutDeno) {
  const auto ytdlp = test::install_fake_ytdlp(bin.path(), "args");
  const std::string link = "-https://www.youtube.com/watch?v=abc";  // begins with a hyphen

  auto info = test::run_sync(rt, [&] { return get_video_info(link, lookup_for(ytdlp)); });
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(recorded_args(ytdlp),
            (std::vector<std::string>{"--ignore-config", "--dump-json", "--no-playlist", "--", link}));
  // Warnings on standard error of a successful run are dropped; members
  // missing from the answer take their defaults.
  EXPECT_EQ(info->id, "abc");
  EXPECT_EQ(info->title, "From args");
  EXPECT_EQ(info->uploader, "Unknown");

  test::write_text(bin.path() / "deno", "");
  auto formats = test::run_sync(rt, [&] { return get_available_formats(link, lookup_for(ytdlp)); });
  ASSERT_TRUE(formats) << formats.error().message();
  EXPECT_TRUE(formats->empty());
  EXPECT_EQ(recorded_args(ytdlp),
            (std::vector<std::string>{"--ignore-config", "--dump-json", "--no-playlist", "--js-runtimes",
                                      "deno:" + (bin.path() / "deno").string(), "--", link}));
}

TEST_F(YtdlpQueryTest, ErrorTexts) {
  struct Case {
    std::string fixture;  // empty: no program at all
    std::string error;
  } cases[] = {
      {"json-twice", "Failed to parse yt-dlp output"},
      {"fail-quiet", "yt-dlp failed: "},
      // The whole standard error, untrimmed, invalid bytes replaced.
      {"fail-stderr", "yt-dlp failed: ERROR: [generic] Unable to download webpage: \uFFFD HTTP Error 404\n  second line  \n"},
      {"", "Failed to execute yt-dlp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path ytdlp = c.fixture.empty() ? bin.path() / "missing" / "yt-dlp" : test::install_fake_ytdlp(bin.path(), c.fixture);
    auto value = test::run_sync(rt, [&] { return run_ytdlp_json(video_info_query("u"), lookup_for(ytdlp)); });
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), c.error);
    // The commands put their own prefix before the query's text.
    auto info = test::run_sync(rt, [&] { return get_video_info("u", lookup_for(ytdlp)); });
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "Failed to get video info: " + c.error);
    auto formats = test::run_sync(rt, [&] { return get_available_formats("u", lookup_for(ytdlp)); });
    ASSERT_FALSE(formats);
    EXPECT_EQ(formats.error().message(), "Failed to get formats: " + c.error);
  }
}

// The query's task goes away (its caller did) once the fake has started.
TEST_F(YtdlpQueryTest, AbandonedQueryKillsItsProcess) {
  const auto ytdlp = test::install_fake_ytdlp(bin.path(), "hang");
  const auto started = std::chrono::steady_clock::now();
  bool abandoned = test::run_sync(rt, [&]() -> asio::awaitable<bool> {
    auto query = run_ytdlp_json(video_info_query("u"), lookup_for(ytdlp));
    auto running = test::until_exists(ytdlp.string() + ".pid");
    auto either = std::move(query) || std::move(running);
    auto winner = co_await std::move(either);
    co_return winner.index() == 1;
  });
  EXPECT_TRUE(abandoned);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  auto pid = test::wait_for_pid_file(ytdlp);
  ASSERT_TRUE(pid);
  EXPECT_TRUE(test::process_gone(*pid));
}

// The one builder of every yt-dlp command line.
TEST(YtdlpArgs, IgnoreConfigFirstDenoPairOnlyWhenFoundLinkLast) {
  EXPECT_EQ(YtdlpArgs().done(), (std::vector<std::string>{"--ignore-config"}));
  EXPECT_EQ(YtdlpArgs().js_runtime(std::nullopt).add({"-x"}).done(),
            (std::vector<std::string>{"--ignore-config", "-x"}));
  EXPECT_EQ(YtdlpArgs().add({"-a"}).js_runtime(fs::path("/x/deno")).add({"-b"}).link_last("-link"),
            (std::vector<std::string>{"--ignore-config", "-a", "--js-runtimes", "deno:/x/deno", "-b", "--", "-link"}));
  EXPECT_EQ(YtdlpArgs().js_runtime(fs::path("/x/d\xFFno")).done(),
            (std::vector<std::string>{"--ignore-config", "--js-runtimes", "deno:/x/d\uFFFDno"}));
}

// The settings' proxy goes on every command line, the download cookies only
// where the caller takes them; a link stays last whatever they hold.
TEST(YtdlpArgs, ProxyAndCookiesFromTheSettings) {
  const YtdlpExtras both{std::string("socks5h://u:p@127.0.0.1:1080"), std::string("firefox")};
  struct Case {
    YtdlpExtras extras;
    bool with_cookies;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, true, {"--ignore-config", "-x", "--", "-u"}},
      {both, true,
       {"--ignore-config", "-x", "--proxy", "socks5h://u:p@127.0.0.1:1080", "--cookies-from-browser", "firefox", "--",
        "-u"}},
      {both, false, {"--ignore-config", "-x", "--proxy", "socks5h://u:p@127.0.0.1:1080", "--", "-u"}},
      {{std::nullopt, std::string("chrome")}, true, {"--ignore-config", "-x", "--cookies-from-browser", "chrome", "--", "-u"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YtdlpArgs().add({"-x"}).extras(c.extras, c.with_cookies).link_last("-u"), c.expected);
  }

  // Queries made through a lookup carry them too.
  YtdlpLookup lookup;
  lookup.ytdlp = [] { return std::string("/bin/yt-dlp"); };
  lookup.extras = [both] { return both; };
  const YtDlpCommand cmd = ytdlp_json_command(YtdlpJsonQuery{{"--dump-json"}, false, "https://x"}, lookup);
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"--ignore-config", "--dump-json", "--proxy", "socks5h://u:p@127.0.0.1:1080",
                                                "--cookies-from-browser", "firefox", "--", "https://x"}));
}

}  // namespace
}  // namespace lk
