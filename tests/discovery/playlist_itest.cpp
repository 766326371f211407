// The playlist listing run against fake yt-dlp programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/runtime.hpp"
#include "discovery/playlist.hpp"
#include "support/async_test.hpp"
#include "support/fake_ytdlp_record.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs list_playlist as a real child process and checks the arguments it passes, the playlist it
// reads back, its error texts and that a stopped listing leaves no process behind. A test places a
// fixture with fake(), hands the returned path to run(), and run() drives the coroutine on the
// fixture's runtime until the result is there. The same path then leads to what the fake left
// behind: its recorded arguments, or a pid file named after the program.
class ListPlaylist : public testing::Test {
 protected:
  // The fixture's name becomes a folder and the file itself is always called yt-dlp, so two
  // fixtures placed in one test do not overwrite each other.
  fs::path fake(const std::string& fixture) {
    return test::place_fake_program("search", fixture, dir_.path() / fixture / "yt-dlp");
  }
  // The lambda holds references to the parameters of this function. That works because run_sync
  // hands back the finished result, so url and limit outlive the coroutine that reads them.
  Result<PlaylistInfo> run(const fs::path& program, std::string url, std::chrono::milliseconds limit = 10s) {
    return test::run_sync(rt_, [&] { return list_playlist(program, url, limit); });
  }
  Runtime rt_{2, 2};
  test::TempDir dir_;
};

TEST_F(ListPlaylist, ListingWithLateTitleAndChannelFallback) {
  const fs::path program = fake("ytdlp-playlist-list");
  auto playlist = run(program, "-https://www.youtube.com/playlist?list=PLfake");
  ASSERT_TRUE(playlist.ok()) << playlist.error().message();

  // A link that starts with "-" still arrives behind the marker, as a link.
  EXPECT_THAT(test::recorded_runs(program),
              testing::ElementsAre(testing::ElementsAre("--ignore-config", "--dump-json", "--flat-playlist", "--",
                                                        "-https://www.youtube.com/playlist?list=PLfake")));
  EXPECT_EQ(playlist->id, "PLfake");
  EXPECT_EQ(playlist->title, "Unknown Playlist");  // only a later line has it
  EXPECT_EQ(playlist->uploader, "The Channel");
  EXPECT_EQ(playlist->thumbnail, "https://i.ytimg.com/pl-first.jpg");
  ASSERT_EQ(playlist->entries.size(), 3u);  // the trailing empty line adds nothing
  EXPECT_EQ(playlist->entries[0].duration, 0u);  // 61.0 is not an integer
  EXPECT_EQ(playlist->entries[0].is_live, false);
  EXPECT_EQ(playlist->entries[1].url, "https://youtu.be/bbbbbbbbbbb");
  EXPECT_EQ(playlist->entries[1].webpage_url, "https://www.youtube.com/watch?v=bbbbbbbbbbb");
  EXPECT_EQ(playlist->entries[1].duration, 101u);  // low 32 bits
  // The page address is built from the entry's id, so an empty id leaves just the bare prefix.
  EXPECT_EQ(playlist->entries[2].webpage_url, "https://www.youtube.com/watch?v=");
  EXPECT_EQ(to_json(*playlist)["playlistCount"], 3);
}

TEST_F(ListPlaylist, OneVideo) {
  auto playlist = run(fake("ytdlp-playlist-one"), "https://www.youtube.com/watch?v=ccccccccccc");
  ASSERT_TRUE(playlist.ok()) << playlist.error().message();
  // Comparing the whole text also pins the key order and the defaults. A link to one video becomes
  // a playlist of one entry, where the playlist's missing thumbnail is null but the entry's is an
  // empty string.
  EXPECT_EQ(dump_json(to_json(*playlist)),
            "{\"id\":\"\",\"title\":\"Unknown Playlist\",\"uploader\":\"Unknown\",\"thumbnail\":null,\"entries\":["
            "{\"id\":\"ccccccccccc\",\"title\":\"Only video\",\"url\":\"https://www.youtube.com/watch?v=ccccccccccc\","
            "\"thumbnail\":\"\",\"duration\":212,\"uploader\":\"Solo\",\"formats\":[],\"description\":\"About it\","
            "\"view_count\":7,\"upload_date\":\"20230101\","
            "\"webpage_url\":\"https://www.youtube.com/watch?v=ccccccccccc\",\"channel\":\"Solo Channel\","
            "\"channel_id\":\"UCsolo\",\"like_count\":null,\"is_live\":true,\"artist\":null,\"album\":null,\"track\":null,\"release_year\":null,\"chapters\":null}],\"playlistCount\":1}");
}

TEST_F(ListPlaylist, Failures) {
  struct Case {
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {"ytdlp-playlist-fail", "yt-dlp failed: ERROR: [youtube:tab] PLmissing: The playlist does not exist.\n"},
      {"ytdlp-playlist-nothing", "No videos found in playlist"},
  };
  for (const auto& c : cases) {
    // When yt-dlp fails, its standard error is appended unchanged, including the final newline; a
    // run that yields no entries has a fixed text instead.
    auto playlist = run(fake(c.fixture), "https://www.youtube.com/playlist?list=PLmissing");
    ASSERT_FALSE(playlist.ok()) << c.fixture;
    EXPECT_EQ(playlist.error().message(), c.error);
  }
  auto missing = run(dir_.path() / "absent" / "yt-dlp", "u");
  ASSERT_FALSE(missing.ok());
  // The rest of the message is the system's own wording, which varies, so the test asks only for
  // the prefix and for something after it.
  EXPECT_THAT(missing.error().message(), testing::StartsWith("Failed to execute yt-dlp: "));
  EXPECT_GT(missing.error().message().size(), std::string("Failed to execute yt-dlp: ").size());
}

// Signal 0 delivers nothing and only tests whether the pid exists. An exited child that has not
// been waited for still exists, so this is true only once the process has been both ended and
// reaped. Any errno other than ESRCH counts as still there.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A listing that never finishes ends its yt-dlp whether its time limit
// passes (an error that says so) or its task is abandoned once yt-dlp runs
// (as when the command's caller goes away).
TEST_F(ListPlaylist, AListingThatStopsKillsItsProcess) {
  enum class Stop { TimeLimit, Abandoned };
  for (Stop stop : {Stop::TimeLimit, Stop::Abandoned}) {
    SCOPED_TRACE(stop == Stop::TimeLimit ? "time limit" : "abandoned");
    // A new folder for each round keeps the first round's pid file from satisfying the second
    // round's wait.
    test::TempDir dir;
    const fs::path program = test::place_fake_program("search", "ytdlp-hang", dir.path() / "yt-dlp");
    const std::string pidfile = program.string() + ".pid";
    const auto started = std::chrono::steady_clock::now();
    if (stop == Stop::TimeLimit) {
      auto playlist = run(program, "https://www.youtube.com/playlist?list=PLslow", 1s);
      ASSERT_FALSE(playlist.ok());
      // The text names 120s even though the limit here is 1s: the message is fixed and not built
      // from the limit.
      EXPECT_EQ(playlist.error().message(),
                "Loading the playlist timed out (120s). Try again or use a smaller playlist.");
      // Shows that the error came from waiting out the limit and not from an early failure.
      EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    } else {
      auto abandoned = test::run_sync(rt_, [&]() -> boost::asio::awaitable<bool> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto listing = list_playlist(program, "u", 60s);
        auto running = test::until_exists(pidfile);
        // The operator runs both coroutines, cancels the loser when one finishes, and resumes
        // after both have ended. The listing has therefore dealt with its cancellation before
        // run_sync returns.
        auto either = std::move(listing) || std::move(running);
        auto winner = co_await std::move(either);
        // Index 1 is the pid file's wait. Index 0 would mean that the listing ended by itself, and
        // nothing would have been abandoned.
        co_return winner.index() == 1;
      });
      EXPECT_TRUE(abandoned);
      // Far below the listing's own 60s limit, so it was the cancellation that ended it.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    ASSERT_TRUE(fs::exists(pidfile));
    // There is no grace period: the process must be gone by the time the listing has returned or
    // been cancelled.
    EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(test::read_text(pidfile)))));
  }
}

}  // namespace
}  // namespace lk
