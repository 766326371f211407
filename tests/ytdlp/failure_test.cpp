// Failures sorted by what the user can do, from yt-dlp's own messages (as it
// prints them, in 2023.03.04 and current releases) and Larkspur's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "tools/provisioning.hpp"
#include "ytdlp/download_command.hpp"
#include "ytdlp/failure.hpp"

namespace lk {
namespace {

// Each message stands for the wording a kind is recognised by, and several share words, so a
// looser match for one kind can steal lines from another. "Sign in" appears in the bot check, the
// private video and the age check, yet the three expect different kinds. The bot check comes with
// a typographic apostrophe (three UTF-8 bytes) and with a plain one, and both must be found.
TEST(ClassifyFailure, RealMessages) {
  struct Case {
    const char* line;
    FailureKind kind;
  } cases[] = {
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\xE2\x80\x99re not a bot. Use --cookies-from-browser or "
       "--cookies for the authentication.",
       FailureKind::BotCheck},
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you're not a bot. This helps protect our community.",
       FailureKind::BotCheck},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", FailureKind::Forbidden},
      {"ERROR: [youtube] abcdefghijk: Private video. Sign in if you've been granted access to this video",
       FailureKind::Private},
      {"ERROR: [youtube] abcdefghijk: Video unavailable", FailureKind::Unavailable},
      {"ERROR: [youtube] abcdefghijk: Video unavailable. This video has been removed by the uploader",
       FailureKind::Unavailable},
      {"ERROR: [youtube] abcdefghijk: Sign in to confirm your age. This video may be inappropriate for some users.",
       FailureKind::SignInRequired},
      {"ERROR: [youtube] abcdefghijk: The uploader has not made this video available in your country",
       FailureKind::GeoBlocked},
      {"ERROR: [generic] This video is not available from your location due to geo restriction",
       FailureKind::GeoBlocked},
      {"ERROR: [youtube] abcdefghijk: Unable to extract nsig function code; please report this issue",
       FailureKind::YtdlpOutdated},
      {"ERROR: [youtube] abcdefghijk: Unable to extract uploader id; please report this issue on "
       "https://github.com/yt-dlp/yt-dlp/issues",
       FailureKind::YtdlpOutdated},
      {"ERROR: unable to write data: [Errno 28] No space left on device", FailureKind::DiskFull},
      {"ERROR: unable to open for writing: [Errno 30] Read-only file system: 'song.part'", FailureKind::NotWritable},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied: 'song.part'", FailureKind::NotWritable},
      {"ERROR: [youtube] abcdefghijk: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in "
       "name resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name resolution')))",
       FailureKind::Network},
      {"ERROR: [youtube] abcdefghijk: Unable to download API page: The read operation timed out", FailureKind::Network},
      {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using "
       "--ffmpeg-location",
       FailureKind::Ffmpeg},
      {"ERROR: Postprocessing: Conversion failed!", FailureKind::Ffmpeg},
      {"ERROR: Something nobody has seen before", FailureKind::Other},
      {"", FailureKind::Other},
  };
  for (const auto& c : cases) {
    // The message goes in as the last of two lines, behind a harmless one, so the classifier has
    // to find it in a list of output. Comparing names instead of enum values makes a mismatch
    // readable. The empty message shows that a list with nothing recognisable falls back to Other.
    EXPECT_EQ(failure_name(classify_failure(std::vector<std::string>{"[youtube] Extracting URL", c.line})),
              failure_name(c.kind))
        << c.line;
  }
}

// These texts go in as one string, not as a list of lines, and lack the "ERROR:" prefix of
// yt-dlp's messages, so recognition must not depend on that prefix.
TEST(ClassifyFailure, LarkspursOwnTexts) {
  EXPECT_EQ(classify_failure(FFMPEG_REQUIRED_ERROR), FailureKind::Ffmpeg);
  EXPECT_EQ(classify_failure(FFMPEG_NOT_FOUND), FailureKind::Ffmpeg);
  EXPECT_EQ(classify_failure("Could not create yt-dlp temp dir /music/larkspur-ytdlp: Permission denied"),
            FailureKind::NotWritable);
  // System errors are sorted by number, without any text. On Linux ENOSPC, EROFS and EACCES are
  // 28, 30 and 13, the same numbers the yt-dlp messages above carry as "[Errno N]", and both
  // routes must give the same kind.
  EXPECT_EQ(failure_of_os_error(ENOSPC), FailureKind::DiskFull);
  EXPECT_EQ(failure_of_os_error(EROFS), FailureKind::NotWritable);
  EXPECT_EQ(failure_of_os_error(EACCES), FailureKind::NotWritable);
  // An error number without a kind of its own ends as Other.
  EXPECT_EQ(failure_of_os_error(EIO), FailureKind::Other);
}

TEST(FailureHint, OneSentenceAndANextStepForEveryKindNamingTheFolder) {
  // The loop counts from zero up to Other, so it covers every kind only while Other is the last
  // enumerator and the values have no gaps. A kind added after Other would go unchecked here.
  for (int k = 0; k <= static_cast<int>(FailureKind::Other); ++k) {
    const auto kind = static_cast<FailureKind>(k);
    const std::string name(failure_name(kind));
    // Turning a kind into its name and back must give the same kind, so no two kinds can share a
    // name.
    EXPECT_EQ(failure_from_name(name), kind) << name;
    const std::string hint = failure_hint(kind, "/music");
    // Two sentences: what happened, then what to do.
    EXPECT_GE(std::count(hint.begin(), hint.end(), '.'), 2) << name << ": " << hint;
    if (kind == FailureKind::DiskFull || kind == FailureKind::NotWritable) {
      // The search includes the quotation marks, so a hint that has the folder without them fails.
      EXPECT_NE(hint.find("\"/music\""), std::string::npos) << hint;
    }
  }
  // A name that belongs to no kind gives an empty result, not Other.
  EXPECT_FALSE(failure_from_name("Cancelled"));
  for (auto k : {FailureKind::BotCheck, FailureKind::Forbidden, FailureKind::YtdlpOutdated})
    EXPECT_TRUE(newer_ytdlp_may_help(k));
  for (auto k : {FailureKind::Private, FailureKind::Network, FailureKind::Other})
    EXPECT_FALSE(newer_ytdlp_may_help(k));
}

}  // namespace
}  // namespace lk
