/*
 * Checks how one line of yt-dlp output becomes a progress report, a stage, a file path or nothing,
 * and how raw chunks of output are cut into lines. The parser takes a compiled pattern, which can
 * be reused for any number of lines, and a state that remembers the last path, whether the file
 * was skipped and whether a stage has begun. Because that state changes what later lines yield,
 * some tests use a new one per line and others carry one through a whole sequence. The two
 * progress matchers are compared with each other on fixed and random lines.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ytdlp/line_reader.hpp"
#include "support/progress_updates.hpp"
#include "ytdlp/progress.hpp"

namespace lk {
namespace {

using test::downloading;
using test::stage;

TEST(ParseDownloadLine, SingleLines) {
  struct Case {
    std::string line;
    // Empty when the line must produce no report. A line can still change the state then, as path
    // lines do.
    std::optional<ProgressUpdate> report;
    // Compared with the path in the state after the line, not with anything the parser returns.
    // Rows that leave it out expect no path.
    std::optional<std::string> path;
    bool skipped = false;
  } cases[] = {
      // Progress lines as yt-dlp prints them.
      {"[download]  42.0% of 5.61MiB at 12.80MiB/s ETA 00:00", downloading(42.0f, "12.80MiB/s", "00:00")},
      {"[download]   3.1% of ~  80.11MiB at  511.11KiB/s ETA 02:37 (frag 3/96)",
       downloading(3.1f, "511.11KiB/s", "02:37")},
      {"[download] 100% of   10.00MiB at    9.50MiB/s ETA 00:00", downloading(100.0f, "9.50MiB/s", "00:00")},
      {"  [download]  7.% of 1MiB at 2B/s ETA 1:02:03  ", downloading(7.0f, "2B/s", "1:02")},
      {"noise [download] 5.5% at 1.5MiB/s ETA 10:00", downloading(5.5f, "1.5MiB/s", "10:00")},
      // A percentage without a speed or a time still counts, with both empty.
      {"[download]   0.0% of   10.00MiB at  Unknown B/s ETA Unknown", downloading(0.0f, "", "")},
      {"[download] 100% of 10.00MiB in 00:00:01 at 9.01MiB/s", downloading(100.0f, "", "")},
      {"[download]  12.5% of ~ 3.00MiB at Unknown B/s ETA Unknown (frag 1/9)", downloading(12.5f, "", "")},
      // Not progress: no percentage up front, or one that is not a share.
      {"[download] Destination: /tmp/out/video.mp4", std::nullopt},
      {"[download] Downloading item 3 of 40%", std::nullopt},
      {"[download] 250% of 1MiB", std::nullopt},
      {"[youtube] 42% of nothing", std::nullopt},
      // Digits of other scripts match the pattern but are not a number.
      {"[download] \u0664\u0662% at 1MiB/s ETA 00:01", std::nullopt},
      // Stage lines.
      {"[Merger] Merging formats into \"/tmp/v.mp4\"", stage("merging")},
      {"[ExtractAudio] Destination: /tmp/a.mp3", stage("converting")},
      {"[VideoConvertor] Converting video", stage("converting")},
      {"[VideoRemuxer] Remuxing video", stage("converting")},
      {"[Metadata] Adding metadata", stage("metadata")},
      {"[EmbedThumbnail] ffmpeg: Adding thumbnail", stage("thumbnail")},
      {"[ThumbnailsConvertor] Converting thumbnail", std::nullopt},  // before any download: none
      {"[merger] lower case is not a stage", std::nullopt},
      // Paths.
      {"/music/Artist - Song.mp3", std::nullopt, "/music/Artist - Song.mp3"},
      {"  /music/with spaces.mp3  ", std::nullopt, "/music/with spaces.mp3"},
      {"C:\\Users\\me\\song.mp3", std::nullopt, "C:\\Users\\me\\song.mp3"},
      {"d:/music/song.m4a", std::nullopt, "d:/music/song.m4a"},
      {"\u00E9:/x", std::nullopt, "\u00E9:/x"},  // characters, not bytes
      {"[info] C:\\not\\a\\path", std::nullopt},
      {"C:", std::nullopt},
      {"C:x", std::nullopt},
      {"relative/file.mp3", std::nullopt},
      {"", std::nullopt},
      // Already downloaded: the path up to the phrase.
      {"[download] /music/Song.mp3 has already been downloaded", std::nullopt, "/music/Song.mp3", true},
      {"[download] /m/a has already been downloaded has already been downloaded", std::nullopt, "/m/a", true},
      {"[download]/m/a has already been downloaded", std::nullopt},
  };
  // One pattern serves all rows, since parsing takes it as a constant and keeps what it learns in
  // the state.
  const ProgressPattern pattern;
  for (const auto& c : cases) {
    // A new state for each row keeps the rows independent; with a shared one, the first stage line
    // would silence progress and its path would leak into later rows.
    DownloadLineState state;
    EXPECT_EQ(parse_download_line(c.line, pattern, state), c.report) << c.line;
    EXPECT_EQ(state.last_path, c.path) << c.line;
    EXPECT_EQ(state.skipped, c.skipped) << c.line;
    // The flag must be set exactly by rows that report a stage. "[Merger]" sets it; a 42% line
    // leaves it clear, and so does the thumbnail conversion, which has no report.
    EXPECT_EQ(state.post_processing, c.report && c.report->stage != "downloading") << c.line;
  }
}

TEST(ParseDownloadLine, AThumbnailConvertedBeforeTheDownloadIsNoStage) {
  const ProgressPattern pattern;
  // The state has to last through all five lines. If the early conversion counted as a stage, the
  // 50% line after it would be dropped as progress that came too late.
  DownloadLineState state;
  std::vector<ProgressUpdate> reports;
  for (const char* line : {"[info] Writing video thumbnail original to: larkspur-ytdlp/Song.webp",
                           "[ThumbnailsConvertor] Converting thumbnail \"larkspur-ytdlp/Song.webp\" to jpg",
                           "[download]  50.0% of 1MiB at 1.00MiB/s ETA 00:01",
                           "[ExtractAudio] Destination: larkspur-ytdlp/Song.mp3",
                           "[EmbedThumbnail] ffmpeg: Adding thumbnail to \"larkspur-ytdlp/Song.mp3\""}) {
    if (auto u = parse_download_line(line, pattern, state)) reports.push_back(*u);
  }
  EXPECT_EQ(reports, (std::vector<ProgressUpdate>{downloading(50.0f, "1.00MiB/s", "00:01"), stage("converting"),
                                                  stage("thumbnail")}));
}

TEST(ParseDownloadLine, ProgressStopsReportingOnceAStageBegins) {
  const ProgressPattern pattern;
  // Carried through the sequence, so the merging line affects what follows: 50% is reported, 60%
  // is not, and the metadata stage still is.
  DownloadLineState state;
  std::vector<ProgressUpdate> reports;
  for (const char* line : {"[download]  50.0% of 1MiB at 1.00MiB/s ETA 00:01", "[Merger] Merging formats",
                           "[download]  60.0% of 1MiB at 1.00MiB/s ETA 00:01", "[Metadata] Adding metadata",
                           "/out/video.mp4"}) {
    if (auto r = parse_download_line(line, pattern, state)) reports.push_back(*r);
  }
  // Stops the test on a wrong count, because the lines below index the vector directly.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], downloading(50.0f, "1.00MiB/s", "00:01"));
  EXPECT_EQ(reports[1], stage("merging"));
  EXPECT_EQ(reports[2], stage("metadata"));
  // The path is recorded even after stages have begun, and without adding a report.
  EXPECT_EQ(state.last_path, "/out/video.mp4");
}

// The hand-written matcher for ASCII lines must find exactly what the
// compiled pattern finds: the same lines, the same three groups.
TEST(MatchProgress, AsciiMatcherAgreesWithThePattern) {
  // The compiled pattern is the reference here. No expected groups are written down, so the test
  // proves agreement between the matchers and not that either is right.
  const ProgressPattern pattern;
  const char* tricky[] = {
      "[download]  42.0% of 5.61MiB at 12.80MiB/s ETA 00:00",
      "[download] 1.2.3% at 1MiB/s ETA 1:2",
      "[download] 5% 12/s ETA 1:2",           // digits alone before "/s": "12/s"
      "[download] 5% 1/s ETA 1:2",            // one digit is too short
      "[download] 5% 1./s 2.x/s ETA 1:2",     // "1./s" is not a speed, "2.x/s" is
      "[download] 5% 1.5MiB/s ETA x ETA 1:2",  // the second ETA fits
      "[download] 5% 1.5MiB/s ETA 1:2:3",
      "[download] 5% 9a/s [download] 6% 7b/s ETA 3:4",
      "[download] 5% a9/s ETA 3:4 [download] 6% 7b/s ETA 5:6",
      "[download]5% 7b/s ETA 3:4",
      "[download] \t 5% 7_/s ETA\t3:4",
      "[download] 5% ETA 3:4 7b/s",
      "[download] 5% 12.34.5MiB/s ETA 1:1",
      "[download] 99999999999999999999999999999999999999999% 1KiB/s ETA 1:1",
      "x[download] 0% 0a/s ETA 0:0 y",
  };
  for (const char* line : tricky) {
    // The whole results are compared, so a line that one matcher accepts and the other refuses
    // fails just as differing groups do.
    EXPECT_EQ(detail::match_progress_ascii(line), detail::match_progress_regex(line, pattern)) << line;
  }
  // Lines built at random: the parts of a progress line, each drawn from
  // right and nearly-right variants, sometimes with stray pieces between.
  const std::vector<std::vector<std::string>> parts = {
      {"", "", "x", "[download] 5% 1a/s ETA 1:1 "},
      {"[download]", "[download]", "[Download]", "download]"},
      {" ", "  ", "\t", "", "x"},
      {"42.0", "1", "7.", ".5", "1.2.3", "", "a"},
      {"%", "%", "", "%%"},
      {" of 5.61MiB at ", " ", "", "x", " 1/s ", " 1./s ", " 3.x"},
      {"12.80MiB/s", "12/s", "1/s", "2.x/s", "MiB/s", "1.5", "9_/s", "1a2b/s", "3./s"},
      {" ", "", " ETA x ", " ETA", "ETA"},
      {"ETA", "ETA", "eta", "ETA ETA", ""},
      {" ", "  ", "", "\t"},
      {"00:07", "1:", ":2", "1:2:3", "12", "1:x", "3:4"},
      {"", " (frag 3/96)", " [download] 6% 7b/s ETA 5:6"},
  };
  const char* stray[] = {" ", "1", ".", "%", "/s", "ETA", ":", "[download]", "a"};
  // The fixed seed gives the same lines on every run, so a failure can be repeated. Choices are
  // taken with a remainder instead of a library distribution, whose results may differ between
  // standard libraries.
  std::mt19937 rng(20240611);
  int matched = 0, missed = 0;
  for (int i = 0; i < 100000; ++i) {
    std::string line;
    for (const auto& choices : parts) {
      // A variant listed twice is drawn twice as often: "[download]" fills two of four places, so
      // half of the draws are right and enough lines can match.
      line += choices[rng() % choices.size()];
      // With twelve parts and a one in eight chance after each, a line gets 1.5 stray pieces on
      // average, and about one line in five gets none.
      if (rng() % 8 == 0) line += stray[rng() % std::size(stray)];
    }
    auto fast = detail::match_progress_ascii(line);
    auto slow = detail::match_progress_regex(line, pattern);
    // Ends the test at the first disagreement and prints that line, instead of reporting thousands
    // of similar failures.
    ASSERT_EQ(fast, slow) << line;
    (slow ? matched : missed) += 1;
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(matched, 5000);
  // Without both minimums the comparison could pass on lines that all miss, which would say little
  // about the groups.
  EXPECT_GT(missed, 5000);
}

TEST(LineSplitter, SplitsAcrossChunks) {
  LineSplitter s;
  std::vector<std::string> lines;
  // Takes out every complete line fed so far. A blank line comes as an empty string, not as an
  // empty optional, so it does not end the loop.
  auto drain = [&] {
    while (auto l = s.next()) lines.push_back(*l);
  };
  // Yields "one" without its carriage return and holds back "tw", which the next chunk completes
  // to "two".
  s.feed("one\r\ntw");
  drain();
  s.feed("o\n\nthr");
  drain();
  // No line feed arrives, so draining yields nothing; "three" comes only from finishing, again
  // without the carriage return.
  s.feed("ee\r");
  drain();
  while (auto l = s.finish()) lines.push_back(*l);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three"}));
  // Finishing again gives nothing, so the last line is not handed out twice.
  EXPECT_FALSE(s.finish());
}

}  // namespace
}  // namespace lk
