#include <gtest/gtest.h>

#include <string>

#include "discovery/music_title.hpp"
#include "discovery/video_info.hpp"

namespace lk {
namespace {

TEST(GuessFromTitle, ArtistDashTitle) {
  struct Case {
    const char* title;
    std::optional<std::string> artist;
    std::string song;
  } cases[] = {
      // The separators: a hyphen, an en dash, an em dash, a bar.
      {"Daft Punk - One More Time", "Daft Punk", "One More Time"},
      {"Daft Punk \xE2\x80\x93 One More Time", "Daft Punk", "One More Time"},
      {"Daft Punk \xE2\x80\x94 One More Time", "Daft Punk", "One More Time"},
      {"Daft Punk | One More Time", "Daft Punk", "One More Time"},
      // Promotional notes go first; a version stays with the song.
      {"Daft Punk - One More Time (Official Video) [HD]", "Daft Punk", "One More Time"},
      {"Daft Punk - One More Time (Live) - Remastered 2001", "Daft Punk", "One More Time (Live) - Remastered 2001"},
      // Featured artists stay where the title puts them.
      {"Calvin Harris feat. Rihanna - This Is What You Came For", "Calvin Harris feat. Rihanna",
       "This Is What You Came For"},
      {"Calvin Harris ft. Rihanna - This Is What You Came For", "Calvin Harris ft. Rihanna",
       "This Is What You Came For"},
      {"Calvin Harris - This Is What You Came For (feat. Rihanna)", "Calvin Harris",
       "This Is What You Came For (feat. Rihanna)"},
      // No separator, or nothing on one side of it.
      {"One More Time", std::nullopt, "One More Time"},
      {"One More Time (Official Audio)", std::nullopt, "One More Time"},
      {"AC-DC - Thunderstruck", "AC-DC", "Thunderstruck"},
      {"Intro -", std::nullopt, "Intro -"},
      {"- Outro", std::nullopt, "- Outro"},
      {"  Song  ", std::nullopt, "Song"},
      // Nothing usable: the title as it was.
      {" \xF0\x9F\x8E\xB5 ", std::nullopt, "\xF0\x9F\x8E\xB5"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const TitleGuess g = guess_from_title(c.title);
    EXPECT_EQ(g.artist, c.artist) << c.title;
    EXPECT_EQ(g.title, c.song) << c.title;
  }
}

TEST(VideoInfoMusic, YtdlpFieldsThenTheTitleThenTheChannel) {
  struct Case {
    const char* input;
    const char* expected;  // artist, album, track, release_year and chapters of the wire form
  } cases[] = {
      // YouTube Music's fields win over the title.
      {R"j({"title":"Whatever - Video","artist":"Daft Punk","album":"Discovery","track":"One More Time",)j"
       R"j("release_year":2001,"channel":"Daft Punk - Topic"})j",
       R"j({"artist":"Daft Punk","album":"Discovery","track":"One More Time","release_year":2001,"chapters":null})j"},
      {R"j({"title":"x","creator":"Creator"})j",
       R"j({"artist":"Creator","album":null,"track":"x","release_year":null,"chapters":null})j"},
      // The title's convention, then the channel's name without its endings.
      {R"j({"title":"Daft Punk - Around the World (Official Video)","channel":"DaftPunkVEVO"})j",
       R"j({"artist":"Daft Punk","album":null,"track":"Around the World","release_year":null,"chapters":null})j"},
      {R"j({"title":"Around the World","channel":"Daft Punk - Topic","uploader":"Other"})j",
       R"j({"artist":"Daft Punk","album":null,"track":"Around the World","release_year":null,"chapters":null})j"},
      {R"j({"title":"Around the World","uploader":"DaftPunkVEVO"})j",
       R"j({"artist":"DaftPunk","album":null,"track":"Around the World","release_year":null,"chapters":null})j"},
      {R"j({"title":"Around the World","channel":"VEVO","release_year":0})j",
       R"j({"artist":null,"album":null,"track":"Around the World","release_year":null,"chapters":null})j"},
      // Members of other types, blank text; chapters without a usable time are left out.
      {R"j({"artist":5,"album":"  ","track":["x"],"release_year":"2001","chapters":[)j"
       R"j({"title":"Intro","start_time":0,"end_time":61.5},{"start_time":61.5,"end_time":120},)j"
       R"j({"title":"Bad","start_time":"1","end_time":2},{"title":"Backwards","start_time":5,"end_time":4}]})j",
       R"j({"artist":null,"album":null,"track":null,"release_year":null,"chapters":[)j"
       R"j({"title":"Intro","start_time":0.0,"end_time":61.5},{"title":"Chapter 2","start_time":61.5,"end_time":120.0}]})j"},
      {R"j({"title":"x","chapters":[]})j",
       R"j({"artist":null,"album":null,"track":"x","release_year":null,"chapters":null})j"},
  };
  for (const auto& c : cases) {
    const ojson full = to_json(video_info_from_ytdlp(*parse_json(c.input)));
    ojson music = ojson::object();
    for (const char* key : {"artist", "album", "track", "release_year", "chapters"}) music[key] = full.at(key);
    EXPECT_EQ(dump_json(music), c.expected) << c.input;
  }
}

TEST(VideoInfoMusic, PlaylistEntriesCarryNone) {
  const auto v = video_info_from_ytdlp(
      *parse_json(R"j({"id":"a","title":"Daft Punk - One More Time","artist":"Daft Punk","album":"Discovery",)j"
                  R"j("chapters":[{"title":"A","start_time":0,"end_time":1}]})j"),
      InfoKind::PlaylistEntry);
  const ojson j = to_json(v);
  for (const char* key : {"artist", "album", "track", "release_year", "chapters"}) EXPECT_TRUE(j.at(key).is_null()) << key;
  // The new members come after every earlier one.
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
            (std::vector<std::string>{"is_live", "artist", "album", "track", "release_year", "chapters"}));
}

}  // namespace
}  // namespace lk
