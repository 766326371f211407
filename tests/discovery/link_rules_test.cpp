#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"

namespace lk {
namespace {

TEST(ExtractVideoId, Links) {
  struct Case {
    std::string link;
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtube.com/watch?v=abc", "abc"},
      {"https://m.youtube.com/watch?v=abc", "abc"},
      {"https://music.youtube.com/watch?v=abc&feature=share", "abc"},
      {"www.youtube.com/watch?v=abc", "abc"},  // no scheme
      {"youtu.be/abc", "abc"},
      {"https://youtu.be/abc?t=42", "abc"},
      // Hosts are compared without regard to case; markers are not.
      {"https://WWW.YouTube.COM/watch?v=abc", "abc"},
      {"https://www.youtube.com/WATCH?V=abc", std::nullopt},
      // User part and port are not part of the host.
      {"https://user@www.youtube.com:443/shorts/xyz_-1", "xyz_-1"},
      {"https://a:b@c@youtube.com/live/L1", "L1"},
      // Look-alike hosts and other sub-domains are refused.
      {"https://notyoutube.com/watch?v=abc", std::nullopt},
      {"https://gaming.youtube.com/watch?v=abc", std::nullopt},
      {"https://www.youtube.com.example.org/watch?v=abc", std::nullopt},
      {"https://example.org/watch?v=abc&u=https://www.youtube.com/", std::nullopt},
      {"https://example.org@evil.test/watch?v=abc", std::nullopt},
      // The id is the run of id characters behind the marker.
      {"https://www.youtube.com/watch?v=abc&list=PL1", "abc"},
      {"https://www.youtube.com/watch?v=abc%20def", "abc"},
      {"https://www.youtube.com/watch?feature=share&v=abc", "abc"},
      {"https://www.youtube.com/watch#v=frag", "frag"},
      // "v=" wins over every path form, also on the short-link host.
      {"https://youtu.be/AAA?v=BBB", "BBB"},
      {"https://www.youtube.com/embed/AAA?v=BBB", "BBB"},
      // ... but only where it starts a parameter: "rev=2" is not a video.
      {"https://www.youtube.com/embed/AAA?rev=2", "AAA"},
      {"https://www.youtube.com/watch?dev=1&v=abc", "abc"},
      {"https://www.youtube.com/shorts/S1?preview=9", "S1"},
      // An empty "v=" falls through to the later markers.
      {"https://www.youtube.com/watch?v=&x=/embed/E1", "E1"},
      {"https://www.youtube.com/watch?v=", std::nullopt},
      {"https://youtu.be/", std::nullopt},
      {"https://www.youtube.com/playlist?list=PL123", std::nullopt},
      {"https://www.youtube.com/", std::nullopt},
      {"", std::nullopt},
      {"not a link at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_video_id(c.link), c.id) << c.link;
}

TEST(ChannelLink, ChannelsInEveryFormAndNothingElse) {
  struct Case {
    std::string link;
    std::optional<std::string> key, videos;
  } cases[] = {
      {"https://www.youtube.com/@SomeOne", "@someone", "https://www.youtube.com/@SomeOne/videos"},
      {"https://youtube.com/@SomeOne/videos", "@someone", "https://www.youtube.com/@SomeOne/videos"},
      {"https://m.youtube.com/@SomeOne/featured?si=x#top", "@someone", "https://www.youtube.com/@SomeOne/videos"},
      {"www.youtube.com/@some.one_-2/", "@some.one_-2", "https://www.youtube.com/@some.one_-2/videos"},
      {"https://www.youtube.com/channel/UCabcDEF_-1", "channel/UCabcDEF_-1",
       "https://www.youtube.com/channel/UCabcDEF_-1/videos"},
      {"https://www.youtube.com/c/Name/streams", "c/name", "https://www.youtube.com/c/Name/videos"},
      {"https://music.youtube.com/user/Name", "user/name", "https://www.youtube.com/user/Name/videos"},
      // Not channels: videos, playlists, other pages, other hosts, odd names.
      {"https://www.youtube.com/watch?v=abc", std::nullopt, std::nullopt},
      {"https://www.youtube.com/@SomeOne/videos?list=PL1", std::nullopt, std::nullopt},
      {"https://www.youtube.com/playlist?list=PL1", std::nullopt, std::nullopt},
      {"https://www.youtube.com/results?search_query=x", std::nullopt, std::nullopt},
      {"https://youtu.be/@SomeOne", std::nullopt, std::nullopt},
      {"https://example.com/@SomeOne", std::nullopt, std::nullopt},
      {"https://www.youtube.com/@", std::nullopt, std::nullopt},
      {"https://www.youtube.com/channel/", std::nullopt, std::nullopt},
      {"https://www.youtube.com/@a/videos/more", std::nullopt, std::nullopt},
      {"https://www.youtube.com/@a b", std::nullopt, std::nullopt},
      {"https://www.youtube.com/c/../x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = channel_link(c.link);
    ASSERT_EQ(got.has_value(), c.key.has_value());
    if (got) {
      EXPECT_EQ(got->key, *c.key);
      EXPECT_EQ(got->videos_url, *c.videos);
    }
  }
}

TEST(WatchUrl, IsCanonical) { EXPECT_EQ(watch_url("abc_-1"), "https://www.youtube.com/watch?v=abc_-1"); }

TEST(CleanTitle, Titles) {
  struct Case {
    std::string title, cleaned;
  } cases[] = {
      // Worked examples.
      {"Artist | Song (Official Music Video) [4K]", "Artist - Song"},
      {"Artist \u2013 Song (Live at Wembley)", "Artist - Song (Live at Wembley)"},
      {"Song (Lyrics) (Remix)", "Song  (Remix)"},
      {"Song - Official Video", "Song"},
      {"Song - Lyrics Remix", "Song - Lyrics Remix"},
      {"Song - HD 2019", "Song - HD 2019"},
      {"Official Video", "Official Video"},
      {"Song: Part 1/2", "Song Part 1 2"},
      // Nothing usable.
      {"", ""},
      {"\U0001F600\U0001F389\u2764\uFE0F", ""},
      {"   \t  ", ""},
      // Separators alone survive through the fallback pass.
      {"|", "|"},
      {"\u00AB \u00BB", "\u00AB \u00BB"},
      // Separators, emoji, controls.
      {"A \u2022 B \u00B7 C ~ D", "A - B - C - D"},
      {"A\uFF5CB", "A - B"},
      {"\U0001F525 Hot Song \U0001F525", "Hot Song"},
      {"Tab\there\nnew\x01line", "Tab here new line"},
      {"100% Pure", "100 Pure"},
      // yt-dlp would expand these in a file name: variables become spaces.
      {"$HOME/planted", "HOME planted"},
      {"${PWD}x", "{PWD}x"},
      {"Ca$h $$ Money", "Ca h Money"},
      {"Rock-n-Roll", "Rock-n-Roll"},
      {"What? <Yes> \"No\" *", "What? <Yes> \"No\" *"},
      // Groups: junk goes unless a keep word is inside.
      {"Song [HD]", "Song"},
      {"Song (HD Remaster)", "Song (HD Remaster)"},
      {"Song (Official Video Remix)", "Song (Official Video Remix)"},
      {"Song (feat. X) [Official Audio]", "Song (feat. X)"},
      {"Song (Visualizer)", "Song"},
      {"Song (Lyric Video) [Mashup]", "Song  [Mashup]"},
      // Brackets need not match in kind; nesting matches the innermost group only.
      {"Song (4K]", "Song"},
      {"Intro (part 1] - Official Audio", "Intro (part 1]"},
      {"Song ((Official Video))", "Song ()"},
      {"Song (Official Video", "Song (Official Video"},
      // Whole words: "hd" inside a longer word is not junk (Unicode word boundaries).
      {"Song - Shd", "Song - Shd"},
      {"Song - \u00E9HD", "Song - \u00E9HD"},
      {"Song - 4K", "Song"},
      {"Song - Full Album", "Song"},
      {"Song - Official Video - Lyrics", "Song"},
      {"Song - Live - Official Video", "Song - Live"},
      {"Song - Remastered", "Song - Remastered"},
      {"A - Official Video - B", "A - Official Video - B"},
      // Case folding is Unicode-aware.
      {"Song - OFFICIAL VIDEO", "Song"},
      {"\u00C9T\u00C9 - hq", "\u00C9T\u00C9"},
      {"Song - 4\u212A", "Song"},  // KELVIN SIGN folds to "k"
      // A title that is nothing but promotional words keeps them.
      {"Official Video - Lyrics", "Official Video - Lyrics"},
      {"[Official Video]", "[Official Video]"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.title), c.cleaned) << c.title;
}

TEST(CleanTitle, CutsAt250BytesOnACharacterBoundary) {
  // 249 ASCII bytes then a two-byte character: byte 250 falls inside it.
  EXPECT_EQ(clean_title(std::string(249, 'a') + "\u00E9xyz"), std::string(249, 'a'));
  // A space that ends the cut text is removed as well.
  EXPECT_EQ(clean_title(std::string(248, 'b') + " \u00E9\u00E9"), std::string(248, 'b'));
  // Exactly 250 bytes stay whole; a four-byte character crossing the limit goes.
  EXPECT_EQ(clean_title(std::string(250, 'c') + "d"), std::string(250, 'c'));
  EXPECT_EQ(clean_title(std::string(247, 'e') + "\U00010348"), std::string(247, 'e'));
  const std::string long_cjk = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u6F22";
    return s;
  }();
  const std::string cut = clean_title(long_cjk);
  EXPECT_EQ(cut.size(), 249u);  // 83 three-byte characters
  EXPECT_TRUE(is_valid_utf8(cut));
}

TEST(CleanTitle, NulIsDropped) { EXPECT_EQ(clean_title(std::string("Nul\0byte", 8)), "Nulbyte"); }

TEST(CleanTitle, InvalidUtf8IsReplacedNotCrashed) {
  const std::string out = clean_title("Song \xFF\xFE - Official Video");
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_EQ(out, "Song \uFFFD\uFFFD");
}

TEST(CleanTitle, ConcurrentCallsAgree) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = clean_title("Artist | Song (Official Video) [HD]"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Artist - Song");
}

}  // namespace
}  // namespace lk
