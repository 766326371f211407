// Reading yt-dlp's flat playlist listing.
#include <gtest/gtest.h>

#include "discovery/playlist.hpp"

namespace lk {
namespace {

// Feeds text straight to parse_playlist_listing, with no process involved, and checks the
// resulting playlist or error. Each line of the listing is parsed on its own: one that parses
// becomes an entry, one that does not is passed over. The first parsed line also supplies the
// playlist's own fields. Wrong types fall back to defaults, and a listing without a single parsed
// line is an error.
TEST(PlaylistListing, WireFormAndEntryTable) {
  // The first line ends in CR LF and the second in LF, and both must parse. The playlist's title
  // appears only on the second line, so it must not be used.
  const std::string out =
      "{\"id\": \"aaa\", \"url\": \"https://www.youtube.com/watch?v=aaa\", \"title\": \"One\", \"duration\": 61.0, "
      "\"playlist_id\": \"PL1\", \"playlist_channel\": \"Chan\", \"thumbnails\": [{\"url\": \"https://t/1\"}, "
      "{\"url\": \"https://t/2\"}], \"view_count\": 42, \"channel\": \"Chan\", \"channel_id\": \"UC1\", "
      "\"is_live\": false, \"like_count\": 3, \"formats\": [{\"format_id\": \"18\"}], "
      "\"webpage_url\": \"https://elsewhere/aaa\"}\r\n"
      "{\"id\": \"bbb\", \"title\": \"Two\", \"duration\": 4294967397, \"playlist_title\": \"Late\", "
      "\"thumbnail\": \"https://t/b\", \"uploader\": \"Up\", \"description\": \"D\", \"upload_date\": \"20240105\", "
      "\"view_count\": -1, \"is_live\": 1}\n";
  auto playlist = parse_playlist_listing(out);
  ASSERT_TRUE(playlist.ok()) << playlist.error().message();
  // Durations must be integers and keep their low 32 bits: 61.0 gives 0, and 4294967397 -
  // 4294967296 gives 101. A view count of -1 and an is_live of 1 become null. The first entry's
  // like_count, formats and webpage_url are not taken over; its page address comes from the id.
  // Its thumbnails list serves the playlist, while the entry's own thumbnail stays empty.
  EXPECT_EQ(dump_json(to_json(*playlist)),
            "{\"id\":\"PL1\",\"title\":\"Unknown Playlist\",\"uploader\":\"Chan\",\"thumbnail\":\"https://t/1\","
            "\"entries\":["
            "{\"id\":\"aaa\",\"title\":\"One\",\"url\":\"https://www.youtube.com/watch?v=aaa\",\"thumbnail\":\"\","
            "\"duration\":0,\"uploader\":\"Unknown\",\"formats\":[],\"description\":null,\"view_count\":42,"
            "\"upload_date\":null,\"webpage_url\":\"https://www.youtube.com/watch?v=aaa\",\"channel\":\"Chan\","
            "\"channel_id\":\"UC1\",\"like_count\":null,\"is_live\":false,\"artist\":null,\"album\":null,\"track\":null,\"release_year\":null,\"chapters\":null},"
            "{\"id\":\"bbb\",\"title\":\"Two\",\"url\":\"\",\"thumbnail\":\"https://t/b\",\"duration\":101,"
            "\"uploader\":\"Up\",\"formats\":[],\"description\":\"D\",\"view_count\":null,"
            "\"upload_date\":\"20240105\",\"webpage_url\":\"https://www.youtube.com/watch?v=bbb\",\"channel\":null,"
            "\"channel_id\":null,\"like_count\":null,\"is_live\":null,\"artist\":null,\"album\":null,\"track\":null,\"release_year\":null,\"chapters\":null}"
            "],\"playlistCount\":2}");
}

TEST(PlaylistListing, PlaylistFieldsComeFromTheFirstParsedLineOnly) {
  struct Case {
    const char* out;
    const char* id;
    const char* title;
    const char* uploader;
    std::optional<std::string> thumbnail;
    // Counts the parsed lines, including those after the one that set the playlist's fields.
    std::size_t entries;
  };
  const Case cases[] = {
      // A bad first line does not count; the first line that parses does.
      {"garbage\n{\"playlist_title\": \"T\", \"playlist_uploader\": \"U\", \"playlist_channel\": \"C\"}\n"
       "{\"playlist_title\": \"later\", \"playlist_id\": \"later\"}\n",
       "", "T", "U", std::nullopt, 2},
      {"{\"id\": \"x\"}\n{\"playlist_title\": \"T\", \"playlist_uploader\": \"U\", \"playlist_id\": \"P\"}\n", "",
       "Unknown Playlist", "Unknown", std::nullopt, 2},
      // Mistyped members keep the starting values.
      {"{\"playlist_title\": 5, \"playlist_uploader\": null, \"playlist_channel\": [], \"playlist_id\": {}, "
       "\"thumbnails\": []}",
       "", "Unknown Playlist", "Unknown", std::nullopt, 1},
      {"{\"thumbnails\": [{\"url\": 7}, {\"url\": \"second\"}]}", "", "Unknown Playlist", "Unknown", std::nullopt,
       1},
      // A value that is not an object is still an entry, with the defaults.
      {"[1]\n\n\n", "", "Unknown Playlist", "Unknown", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    auto p = parse_playlist_listing(c.out);
    ASSERT_TRUE(p.ok()) << c.out;
    EXPECT_EQ(p->id, c.id) << c.out;
    EXPECT_EQ(p->title, c.title) << c.out;
    // In the first case both names are present and playlist_uploader "U" wins over
    // playlist_channel "C"; the channel is a fallback.
    EXPECT_EQ(p->uploader, c.uploader) << c.out;
    // Only the first element of the list is considered: with {"url": 7} in front, the usable
    // "second" behind it is not picked up.
    EXPECT_EQ(p->thumbnail, c.thumbnail) << c.out;
    EXPECT_EQ(p->entries.size(), c.entries) << c.out;
  }
}

TEST(PlaylistListing, NoParsableLine) {
  // Empty output, blank lines and broken JSON all end in the same error; the parser does not
  // report which line was bad.
  for (const char* out : {"", "\n", "\n\n  \n", "not json\n{\"a\": \n", "{\"deep\": " /* truncated */}) {
    auto p = parse_playlist_listing(out);
    ASSERT_FALSE(p.ok()) << out;
    EXPECT_EQ(p.error().message(), "No videos found in playlist");
  }
  // Nesting past the reader's limit is refused, not recursed into.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']') + "\n{\"id\": \"ok\"}";
  auto p = parse_playlist_listing(deep);
  ASSERT_TRUE(p.ok());
  // The brackets balance, so depth is the only reason to refuse the first line. It is skipped like
  // any other bad line and the second one still counts.
  ASSERT_EQ(p->entries.size(), 1u);
  EXPECT_EQ(p->entries[0].id, "ok");
}

TEST(PlaylistListing, InvalidUtf8IsReplacedNotDropped) {
  auto p = parse_playlist_listing("{\"id\": \"v1\", \"title\": \"caf\xc3\xa9 \xff\"}\n");
  ASSERT_TRUE(p.ok());
  // The valid two-byte é stays as it was; the byte 0xff, which cannot occur in UTF-8, becomes
  // U+FFFD, written here as ef bf bd.
  EXPECT_EQ(p->entries[0].title, "caf\xc3\xa9 \xef\xbf\xbd");
}

}  // namespace
}  // namespace lk
