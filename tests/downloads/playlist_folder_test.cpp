/*
 * Table-driven checks of how a playlist entry is read from JSON, turned into folder and file
 * names, and listed in an .m3u8 file. One PlaylistPlace value links the first half: JSON is read
 * into it, written back out, and used to build the folder name and the number before a stem. The
 * playlist file tests work on real files in a temporary folder of their own, because the list is
 * built from what the folder holds. Chapter names are checked last, against the same title
 * cleaning and byte limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "discovery/link_rules.hpp"
#include "downloads/chapter_tracks.hpp"
#include "downloads/playlist_folder.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

TEST(PlaylistPlace, AcceptedAndRefusedForms) {
  struct Case {
    const char* input;
    const char* stored;  // to_json of what was read, "null" for none, else the error
  } cases[] = {
      {R"(null)", "null"},
      {R"({"title":"Mix","index":3,"count":12})", R"({"title":"Mix","index":3,"count":12})"},
      {R"({"title":"","index":1,"count":1,"id":"PL1"})", R"({"title":"","index":1,"count":1,"id":"PL1"})"},
      {R"({"title":"Mix","index":1,"count":1,"id":null})", R"({"title":"Mix","index":1,"count":1})"},
      {R"([])", "playlist must be an object"},
      {R"({"index":1,"count":1})", "playlist.title must be text"},
      {R"({"title":5,"index":1,"count":1})", "playlist.title must be text"},
      {R"({"title":"Mix","index":1})", "playlist.count must be a whole number from 1 to 100000"},
      {R"({"title":"Mix","index":1,"count":100001})", "playlist.count must be a whole number from 1 to 100000"},
      {R"({"title":"Mix","index":0,"count":3})", "playlist.index must be a whole number from 1 to playlist.count"},
      {R"({"title":"Mix","index":4,"count":3})", "playlist.index must be a whole number from 1 to playlist.count"},
      {R"({"title":"Mix","index":"2","count":3})", "playlist.index must be a whole number from 1 to playlist.count"},
      {R"({"title":"Mix","index":2.5,"count":3})", "playlist.index must be a whole number from 1 to playlist.count"},
      {R"({"title":"Mix","index":1,"count":3,"id":7})", "playlist.id must be text"},
  };
  for (const auto& c : cases) {
    // Two layers come back: an error, or success holding either nothing (for JSON null) or a
    // place. Each input must be valid JSON, since the parse result is dereferenced unchecked; the
    // refused rows are wrong only in shape or range.
    auto place = playlist_place_from_json(*parse_json(c.input));
    const std::string got = !place ? place.error().message() : *place ? dump_json(to_json(**place)) : "null";
    EXPECT_EQ(got, c.stored) << c.input;
    if (place && *place) {
      // What is written must be readable by the stored-data reader as an equal value, not merely
      // as similar text.
      EXPECT_EQ(stored_playlist_place(to_json(**place)), *place) << c.input;
    }
  }
  // The stored reader yields nothing for an incomplete object, where the other reader gives a
  // message.
  EXPECT_FALSE(stored_playlist_place(*parse_ojson(R"({"title":"Mix"})")));
}

// The folder's name is always one plain name inside the download folder.
TEST(PlaylistPlace, FolderNames) {
  // A title with nothing usable left falls back to "Playlist" plus the id. The id is cleaned too,
  // so "PL/../x" becomes "PL .. x" and cannot add a path level.
  struct Case {
    std::string title;
    std::optional<std::string> id;
    std::string folder;
  } cases[] = {
      {"Road Trip \xF0\x9F\x9A\x97 | 2024 (Official Video)", "PL1", "Road Trip - 2024"},
      {"Rock/Pop: Best of", "PL1", "Rock Pop Best of"},
      {"..", "PLabc", "Playlist PLabc"},
      {".", "PLabc", "Playlist PLabc"},
      {"", "PLabc", "Playlist PLabc"},
      {"\xF0\x9F\x8E\xB5", "PL/../x", "Playlist PL .. x"},
      {"", std::nullopt, "Playlist"},
      {"..", "..", "Playlist .."},
  };
  for (const auto& c : cases) {
    PlaylistPlace p;
    p.title = c.title;
    p.id = c.id;
    const std::string name = playlist_folder_name(p);
    EXPECT_EQ(name, c.folder) << c.title;
    // Checked apart from the expected column, so a mistaken row cannot approve a name that leaves
    // the download folder.
    EXPECT_TRUE(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) << name;
  }
}

TEST(PlaylistPlace, NumberedStems) {
  // The width follows the digits of count, not of index: 3 of 12 gives "03", 5 of 100 gives "005".
  struct Case {
    std::uint32_t index, count;
    std::string stem, expected;
  } cases[] = {
      {3, 12, "Song", "03 - Song"},
      {7, 7, "Song", "7 - Song"},
      {5, 100, "Song", "005 - Song"},
      {100, 100, "Song", "100 - Song"},
  };
  for (const auto& c : cases) {
    PlaylistPlace p;
    p.index = c.index;
    p.count = c.count;
    EXPECT_EQ(numbered_stem(p, c.stem), c.expected);
  }
  // A playlist that keeps growing: three digits whatever its length, more
  // only past 999; a channel's uploads: no number at all.
  struct Open {
    std::uint32_t index, count;
    bool numbered;
    std::string expected;
  } open[] = {
      {1, 3, true, "001 - Song"}, {42, 42, true, "042 - Song"}, {999, 5000, true, "999 - Song"},
      {1000, 1000, true, "1000 - Song"}, {12345, 20000, true, "12345 - Song"}, {7, 9, false, "Song"},
  };
  for (const auto& c : open) {
    PlaylistPlace p;
    p.index = c.index;
    p.count = c.count;
    p.open_ended = true;
    p.numbered = c.numbered;
    EXPECT_EQ(numbered_stem(p, "Song"), c.expected);
  }
  // The number counts within the length limit; a character is never cut in two.
  PlaylistPlace p;
  p.index = 12;
  p.count = 250;
  // The prefix "012 - " takes 6 bytes, leaving MAX_TITLE_BYTES - 6 for the stem. The x's use all
  // but one of those, and the next character needs two bytes, so it is dropped whole and the
  // result ends one byte under the limit.
  const std::string long_stem = std::string(MAX_TITLE_BYTES - 7, 'x') + "\xC3\xA9\xC3\xA9";
  const std::string got = numbered_stem(p, long_stem);
  EXPECT_LE(got.size(), MAX_TITLE_BYTES);
  EXPECT_EQ(got, "012 - " + std::string(MAX_TITLE_BYTES - 7, 'x'));
}

TEST(PlaylistFile, ListsTheMediaInNumberOrder) {
  test::TempDir dir;
  // Numbers compare by value, so 2 comes before 10; "02" and "2" tie and fall back to the name.
  // Unnumbered files follow. The "./" keeps "#hash.mp3" from being read as an M3U comment line.
  for (const char* f : {"10 - Ten.mp3", "2 - Two.m4a", "02 - Two again.opus", "Loose.webm", "#hash.mp3", "cover.jpg",
                        "notes.txt", "Mix.m3u8", "1 - One.MP3", "3 - Partial.mp3.part"})
    test::write_text(dir.path() / f, "x");
  // A folder with a media extension must stay out of the list.
  fs::create_directories(dir.path() / "4 - Folder.mp3");
  ASSERT_TRUE(write_playlist_file(dir.path(), "Mix"));
  EXPECT_EQ(test::read_text(dir.path() / "Mix.m3u8"),
            "#EXTM3U\n1 - One.MP3\n02 - Two again.opus\n2 - Two.m4a\n10 - Ten.mp3\n./#hash.mp3\nLoose.webm\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".Mix.m3u8.tmp"));
  // Rebuilt from the folder each time.
  fs::remove(dir.path() / "10 - Ten.mp3");
  // This second call must replace the existing list, dropping the removed file.
  ASSERT_TRUE(write_playlist_file(dir.path(), "Mix"));
  EXPECT_EQ(test::read_text(dir.path() / "Mix.m3u8"),
            "#EXTM3U\n1 - One.MP3\n02 - Two again.opus\n2 - Two.m4a\n./#hash.mp3\nLoose.webm\n");
  EXPECT_FALSE(write_playlist_file(dir.path() / "missing", "Mix"));
}

TEST(PlaylistFile, NewestFirstListsByTheFilesDates) {
  test::TempDir dir;
  const auto base = fs::file_time_type::clock::now();
  // Two files share a date on purpose: the tie is settled by name, so "Also middle.mp3" precedes
  // "Middle.opus".
  const std::pair<const char*, int> files[] = {{"Old.mp3", 1}, {"Newest.m4a", 30}, {"Middle.opus", 20}, {"Also middle.mp3", 20}};
  for (const auto& [name, seconds] : files) {
    test::write_text(dir.path() / name, "x");
    // Dates are set after writing, because writing would reset them, and explicitly, because files
    // made in quick succession may not differ.
    fs::last_write_time(dir.path() / name, base + std::chrono::seconds(seconds));
  }
  ASSERT_TRUE(write_playlist_file(dir.path(), "Channel", true));
  EXPECT_EQ(test::read_text(dir.path() / "Channel.m3u8"), "#EXTM3U\nNewest.m4a\nAlso middle.mp3\nMiddle.opus\nOld.mp3\n");
}

TEST(PlaylistPlace, GrowingAndUnnumberedPlacesAreStoredAndReadBack) {
  PlaylistPlace p;
  p.title = "Uploads";
  p.index = 2;
  p.count = 5;
  p.open_ended = true;
  p.numbered = false;
  const ojson stored = to_json(p);
  // The two extra keys appear because both flags differ from their defaults; an ordinary place is
  // written without them.
  EXPECT_EQ(stored.dump(), R"({"title":"Uploads","index":2,"count":5,"openEnded":true,"numbered":false})");
  EXPECT_EQ(stored_playlist_place(stored), p);
  // What the page sends never holds them.
  auto read = playlist_place_from_json(json::parse(stored.dump()));
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->open_ended);
  EXPECT_TRUE((*read)->numbered);
}


// A chapter's file and its video's folder: one plain name each, cleaned as
// titles are, the number at least two digits wide and within the limit.
TEST(ChapterNames, AreOnePlainCleanedNameEach) {
  // A short list still pads to two digits, while 7 of 120 gets three. A title with no usable text
  // becomes "Chapter" and its number.
  struct Case {
    int n, total;
    std::string title, want;
  } cases[] = {
      {1, 3, "Intro", "01 - Intro.mp3"},
      {7, 120, "Road Trip: Vol/1", "007 - Road Trip Vol 1.mp3"},
      {2, 3, "   ", "02 - Chapter 2.mp3"},
      {3, 3, "..", "03 - Chapter 3.mp3"},
      {3, 3, "../../etc/passwd", "03 - " + clean_title("../../etc/passwd") + ".mp3"},
  };
  for (const auto& c : cases) {
    const std::string got = chapter_file_name(c.n, c.total, c.title, "mp3");
    EXPECT_EQ(got, c.want) << c.title;
    EXPECT_EQ(got.find('/'), std::string::npos) << c.title;
  }
  const std::string long_name = chapter_file_name(12, 99, std::string(400, 'x'), "opus");
  // "12 - " uses 5 bytes of the limit, leaving MAX_TITLE_BYTES - 5 for the title. The extension is
  // added after the cut and is not counted.
  EXPECT_EQ(long_name, "12 - " + std::string(MAX_TITLE_BYTES - 5, 'x') + ".opus");

  EXPECT_EQ(chapter_folder_name("Long Mix: Vol/1", "fallback"), "Long Mix Vol 1");
  for (const char* title : {"", "..", ".", "   "}) EXPECT_EQ(chapter_folder_name(title, "fallback"), "fallback") << title;
}

}  // namespace
}  // namespace lk
