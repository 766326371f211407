// Music downloads through the dev host, as the page asks for them: the real
// yt-dlp and ffmpeg on crafted information records whose sound and
// thumbnail (a 1280x720 JPEG) are on loopback, read back with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/json_util.hpp"
#include "core/text.hpp"
#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What ffprobe reads from a file: every tag (format and stream tags, keys in
// lower case) and the size of its picture, if it has one.
struct Probed {
  std::map<std::string, std::string> tags;
  int width = 0, height = 0;
  std::string audio_codec;
};

Probed probe_music(const fs::path& file) {
  const std::string cmd = "ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_type,codec_name,width,height"
                          " -of json '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  Probed r;
  auto doc = parse_json(out);
  if (!doc) return r;
  auto take = [&](const json& tags) {
    if (!tags.is_object()) return;
    for (const auto& [k, v] : tags.items())
      if (v.is_string()) r.tags[ascii_lower(k)] = v.get<std::string>();
  };
  for (const auto& s : doc->value("streams", json::array())) {
    if (s.value("codec_type", "") == "video") {
      r.width = s.value("width", 0);
      r.height = s.value("height", 0);
    } else if (s.value("codec_type", "") == "audio") {
      r.audio_codec = s.value("codec_name", "");
    }
    take(s.value("tags", json::object()));
  }
  take(doc->value("format", json::object()).value("tags", json::object()));
  return r;
}

void make_media(const std::string& input, const std::string& options, const fs::path& out) {
  const std::string cmd =
      "ffmpeg -nostdin -y -loglevel error -f lavfi -i " + input + " " + options + " '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class MusicDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    make_media("sine=frequency=440:duration=3", "-c:a aac -b:a 96k", media.path() / "song.m4a");
    make_media("testsrc=size=1280x720", "-frames:v 1", media.path() / "cover.jpg");
    sound = std::make_unique<test::MediaServer>(media.path() / "song.m4a");
    picture = std::make_unique<test::MediaServer>(media.path() / "cover.jpg");
    fs::create_directories(info_dir());
    const fs::path dir = test::home_dirs(home.path()).tools;
    fs::create_directories(dir);
    fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / "info-json-wrapper", dir / "yt-dlp");
    fs::permissions(dir / "yt-dlp", fs::perms::owner_all);
  }

  fs::path info_dir() const { return media.path() / "info"; }

  // An information record for video `id`: the loopback sound and cover,
  // three chapters, and `music` (yt-dlp's music fields, channel, title).
  void add_video(const std::string& id, json music) {
    json info = {{"id", id},
                 {"title", "Untitled"},
                 {"extractor", "youtube"},
                 {"extractor_key", "Youtube"},
                 {"webpage_url", "https://www.youtube.com/watch?v=" + id},
                 {"upload_date", "20240105"},
                 {"thumbnails", json::array({{{"url", picture->url()}, {"id", "0"}}})},
                 {"formats", json::array({{{"format_id", "140"},
                                           {"url", sound->url()},
                                           {"ext", "m4a"},
                                           {"protocol", "http"},
                                           {"vcodec", "none"},
                                           {"acodec", "mp4a.40.2"},
                                           {"abr", 96}}})},
                 {"chapters", json::array({{{"title", "Intro"}, {"start_time", 0}, {"end_time", 1}},
                                           {{"title", "Middle"}, {"start_time", 1}, {"end_time", 2}},
                                           {{"title", "Outro"}, {"start_time", 2}, {"end_time", 3}}})}};
    info.update(music);
    test::write_text(info_dir() / (id + ".json"), info.dump());
  }

  test::TempDir home, media, out;
  std::unique_ptr<test::MediaServer> sound, picture;
};

TEST_F(MusicDownloads, TagsAndSquareCoversInMp3M4aAndOpus) {
  const json youtube_music = {{"title", "Night Drive (Official Video)"},
                              {"artist", "Loopback Band"},
                              {"album", "Loopback Album"},
                              {"track", "Night Drive"},
                              {"track_number", 4},
                              {"release_year", 2021},
                              {"channel", "Loopback Band - Topic"}};
  add_video("music000001", youtube_music);
  add_video("music000002", youtube_music);
  // Nothing but a title in the common convention, from an artist's channel.
  add_video("plain000003", {{"title", "Night Band \xE2\x80\x93 Slow Song (Official Audio)"}, {"channel", "NightBandVEVO"}});
  // Not even that: the channel is the artist.
  add_video("plain000004", {{"title", "Slow Song"}, {"channel", "Night Band - Topic"}});
  add_video("plain000005", youtube_music);

  struct Case {
    std::string id, format;
    json extra;  // more start_download arguments
    std::map<std::string, std::string> tags;
    bool square;
  } cases[] = {
      // yt-dlp's music fields, and the release year rather than the upload date.
      {"music000001", "mp3", json::object(),
       {{"title", "Night Drive"}, {"artist", "Loopback Band"}, {"album", "Loopback Album"}, {"track", "4"},
        {"date", "2021"}},
       true},
      // What the user typed wins, whatever it holds, exactly as typed.
      {"music000002", "m4a",
       {{"tags",
         {{"title", "Night \\ Drive $HOME"},
          {"artist", "%(uploader)s \\g<0> \\1"},
          {"album", "Album: \"Live\" 'n' -- more"},
          {"albumArtist", "V\xC3\xA1rious"},
          {"track", 3},
          {"trackTotal", "12"},
          {"year", 1999},
          {"genre", "--exec=touch pwned"}}}},
       {{"title", "Night \\ Drive $HOME"},
        {"artist", "%(uploader)s \\g<0> \\1"},
        {"album", "Album: \"Live\" 'n' -- more"},
        {"album_artist", "V\xC3\xA1rious"},
        {"track", "3/12"},
        {"date", "1999"},
        {"genre", "--exec=touch pwned"}},
       true},
      // The title's convention; the year of the upload.
      {"plain000003", "opus", {{"tags", {{"album", "Own Album"}}}},
       {{"title", "Slow Song"}, {"artist", "Night Band"}, {"album", "Own Album"}, {"date", "2024"}},
       true},
      // The channel without " - Topic"; the cover left as it was.
      {"plain000004", "mp3", {{"squareCover", false}}, {{"title", "Slow Song"}, {"artist", "Night Band"}}, false},
  };

  test::DevHostProcess host(home.path(), {}, {"LARKSPUR_TEST_INFO_DIR=" + info_dir().string()});
  test::BridgeClient client(host);
  for (const auto& c : cases) {
    json args = {{"downloadId", c.id}, {"url", "https://www.youtube.com/watch?v=" + c.id},
                 {"format", c.format},  {"quality", "best"},
                 {"outputPath", out.path().string()}, {"embedThumbnail", true}};
    args.update(c.extra);
    json reply = client.call("start_download", args);
    ASSERT_EQ(reply["ok"], c.id) << reply.dump();
    auto done = client.wait_event("download_complete", 120s, c.id);
    ASSERT_TRUE(done) << c.id << "\n" << host.stderr_text();
    const fs::path file = (*done)["payload"]["path"].get<std::string>();
    EXPECT_EQ(file.extension(), "." + c.format) << c.id;
    const Probed p = probe_music(file);
    for (const auto& [key, value] : c.tags) EXPECT_EQ(p.tags.count(key) ? p.tags.at(key) : "(none)", value) << c.id << " " << key;
    ASSERT_GT(p.width, 0) << c.id << ": no cover";
    if (c.square) {
      EXPECT_EQ(p.width, p.height) << c.id;
      EXPECT_LE(p.width, 1200) << c.id;
    } else {
      EXPECT_EQ(p.width, 1280) << c.id;
      EXPECT_EQ(p.height, 720) << c.id;
    }
  }
  EXPECT_FALSE(fs::exists(out.path() / "pwned"));

  // The arguments stay with the downloads: a resumed one finishes the same way.
  const json stored = *parse_json(test::read_text(test::home_dirs(home.path()).data / "downloads.json"));
  std::map<std::string, json> by_id;
  for (const auto& d : stored["downloads"]) by_id[d["id"].get<std::string>()] = d;
  EXPECT_EQ(by_id["music000002"]["tags"]["artist"], "%(uploader)s \\g<0> \\1");
  EXPECT_EQ(by_id["music000002"]["tags"]["track"], 3);
  EXPECT_EQ(by_id["music000002"]["squareCover"], true);
  EXPECT_FALSE(by_id["plain000004"].contains("squareCover"));
  EXPECT_FALSE(by_id["music000001"].contains("tags"));

  // A bad tag is refused with the member's name, and nothing is recorded.
  json bad = {{"downloadId", "bad"}, {"url", "https://www.youtube.com/watch?v=plain000005"}, {"format", "mp3"},
              {"quality", "best"}, {"outputPath", out.path().string()}, {"tags", {{"track", "x"}}}};
  EXPECT_EQ(client.call("start_download", bad)["error"],
            "Invalid tags: tags.track must be a whole number from 1 to 9999");
  const json listed = client.call("get_downloads", nullptr)["ok"];
  for (const auto& d : listed) EXPECT_NE(d["id"], "bad");
}

// A playlist of three, kept as an album: a numbered folder of tagged files
// and its .m3u8; a video with an album of its own keeps it.
TEST_F(MusicDownloads, APlaylistBecomesANumberedAlbumFolder) {
  add_video("list0000001", {{"title", "First Song"}, {"channel", "Mixer"}});
  add_video("list0000002", {{"title", "Second Song"}, {"channel", "Mixer"}});
  add_video("list0000003", {{"title", "Third Song"}, {"channel", "Mixer"}, {"album", "Own Album"}, {"track_number", 9}});
  test::DevHostProcess host(home.path(), {}, {"LARKSPUR_TEST_INFO_DIR=" + info_dir().string()});
  test::BridgeClient client(host);
  json items = json::array();
  for (int i = 1; i <= 3; ++i) {
    const std::string id = "list000000" + std::to_string(i);
    items.push_back({{"downloadId", id}, {"url", "https://www.youtube.com/watch?v=" + id}, {"format", "mp3"},
                     {"quality", "best"}, {"outputPath", out.path().string()},
                     {"playlist", {{"title", "Road Trip: Vol/1"}, {"index", i}, {"count", 3}, {"id", "PLroad"}}}});
  }
  json reply = client.call("start_downloads", {{"downloads", items}});
  ASSERT_EQ(reply["ok"]["accepted"].size(), 3u) << reply.dump();
  const fs::path folder = out.path() / "Road Trip Vol 1";
  const char* names[] = {"1 - First Song.mp3", "2 - Second Song.mp3", "3 - Third Song.mp3"};
  for (int i = 1; i <= 3; ++i) {
    auto done = client.wait_event("download_complete", 120s, "list000000" + std::to_string(i));
    ASSERT_TRUE(done) << host.stderr_text();
    EXPECT_EQ((*done)["payload"]["path"], (folder / names[i - 1]).string());
  }
  const Probed first = probe_music(folder / names[0]);
  EXPECT_EQ(first.tags.at("album"), "Road Trip: Vol/1");
  EXPECT_EQ(first.tags.at("track"), "1/3");
  EXPECT_EQ(first.tags.at("title"), "First Song");
  EXPECT_EQ(probe_music(folder / names[1]).tags.at("track"), "2/3");
  const Probed third = probe_music(folder / names[2]);
  EXPECT_EQ(third.tags.at("album"), "Own Album");
  EXPECT_EQ(third.tags.at("track"), "9");
  // The list is rebuilt from the folder after each one: all three, in order.
  EXPECT_EQ(test::read_text(folder / "Road Trip Vol 1.m3u8"),
            std::string("#EXTM3U\n") + names[0] + "\n" + names[1] + "\n" + names[2] + "\n");
  // The record and the index keep the playlist's folder: the same entry is
  // skipped there, and the list written again.
  fs::remove(folder / "Road Trip Vol 1.m3u8");
  json again = items[1];
  again["downloadId"] = "again";
  ASSERT_EQ(client.call("start_download", again)["ok"], "again");
  auto skipped = client.wait_event("download_skipped", 10s, "again");
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["payload"]["path"], (folder / names[1]).string());
  EXPECT_TRUE(fs::exists(folder / "Road Trip Vol 1.m3u8"));
  const json stored = *parse_json(test::read_text(test::home_dirs(home.path()).data / "downloads.json"));
  bool seen = false;
  for (const auto& d : stored["downloads"]) {
    if (d["id"] != "list0000002") continue;
    seen = true;
    EXPECT_EQ(d["outputPath"], folder.string());
    EXPECT_EQ(d["playlist"], json({{"title", "Road Trip: Vol/1"}, {"index", 2}, {"count", 3}, {"id", "PLroad"}}));
  }
  EXPECT_TRUE(seen);
}


// A long video's chapters kept as tracks: a folder named after the video,
// one tagged file a chapter, the whole file gone; the index knows the
// folder, so a second chapter download is skipped and a whole-file one is not.
TEST_F(MusicDownloads, ChaptersBecomeTaggedTracksInAFolder) {
  add_video("chapters001", {{"title", "Long Mix: Vol/1"},
                            {"channel", "Mixer - Topic"},
                            {"chapters", json::array({{{"title", "Intro"}, {"start_time", 0}, {"end_time", 1}},
                                                      {{"title", "Road Trip: Vol/1"}, {"start_time", 1}, {"end_time", 2}},
                                                      {{"title", " "}, {"start_time", 2}, {"end_time", 3}}})}});
  test::DevHostProcess host(home.path(), {}, {"LARKSPUR_TEST_INFO_DIR=" + info_dir().string()});
  test::BridgeClient client(host);
  json args = {{"downloadId", "mix"},          {"url", "https://www.youtube.com/watch?v=chapters001"},
               {"format", "mp3"},              {"quality", "best"},
               {"outputPath", out.path().string()}, {"embedThumbnail", true},
               {"title", "Long Mix: Vol/1"},   {"splitChapters", true}};
  ASSERT_EQ(client.call("start_download", args)["ok"], "mix");
  auto done = client.wait_event("download_complete", 120s, "mix");
  ASSERT_TRUE(done) << host.stderr_text();
  const fs::path folder = out.path() / "Long Mix Vol 1";
  EXPECT_EQ((*done)["payload"]["path"], folder.string());

  struct Track {
    std::string file, title;
  } tracks[] = {{"01 - Intro.mp3", "Intro"}, {"02 - Road Trip Vol 1.mp3", "Road Trip: Vol/1"}, {"03 - Chapter 3.mp3", "Chapter 3"}};
  int n = 0;
  for (const auto& t : tracks) {
    ++n;
    SCOPED_TRACE(t.file);
    ASSERT_TRUE(fs::is_regular_file(folder / t.file));
    const Probed p = probe_music(folder / t.file);
    EXPECT_EQ(p.tags.count("title") ? p.tags.at("title") : "", t.title);
    EXPECT_EQ(p.tags.count("album") ? p.tags.at("album") : "", "Long Mix: Vol/1");
    EXPECT_EQ(p.tags.count("artist") ? p.tags.at("artist") : "", "Mixer");
    EXPECT_EQ(p.tags.count("track") ? p.tags.at("track") : "", std::to_string(n) + "/3");
    EXPECT_EQ(p.audio_codec, "mp3");
    EXPECT_GT(p.width, 0) << "the cover stays";
  }
  // Only the three tracks are left: no whole file, no parts, no work folder.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(out.path())) left.push_back(fs::relative(e.path(), out.path()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Long Mix Vol 1", "Long Mix Vol 1/01 - Intro.mp3",
                                            "Long Mix Vol 1/02 - Road Trip Vol 1.mp3", "Long Mix Vol 1/03 - Chapter 3.mp3"}));

  // Again as chapters: skipped, answered by the folder.
  args["downloadId"] = "mix-again";
  ASSERT_EQ(client.call("start_download", args)["ok"], "mix-again");
  auto skipped = client.wait_event("download_skipped", 10s, "mix-again");
  ASSERT_TRUE(skipped);
  EXPECT_EQ((*skipped)["payload"]["path"], folder.string());
  // As one file: downloaded, beside the folder.
  args["downloadId"] = "whole";
  args.erase("splitChapters");
  ASSERT_EQ(client.call("start_download", args)["ok"], "whole");
  auto whole = client.wait_event("download_complete", 120s, "whole");
  ASSERT_TRUE(whole) << host.stderr_text();
  EXPECT_EQ((*whole)["payload"]["path"], (out.path() / "Long Mix Vol 1.mp3").string());

  // The same in m4a and opus, whose tags and covers are kept otherwise.
  for (const std::string format : {"m4a", "opus"}) {
    SCOPED_TRACE(format);
    const std::string id = format == "m4a" ? "chapters002" : "chapters003";
    add_video(id, {{"title", "Long Mix"}, {"artist", "Loopback Band"}, {"album", "Loopback Album"}});
    json more = {{"downloadId", id}, {"url", "https://www.youtube.com/watch?v=" + id},
                 {"format", format}, {"quality", "best"},
                 {"outputPath", (out.path() / format).string()}, {"embedThumbnail", true},
                 {"splitChapters", true}};
    fs::create_directories(out.path() / format);
    ASSERT_EQ(client.call("start_download", more)["ok"], id);
    auto finished = client.wait_event("download_complete", 120s, id);
    ASSERT_TRUE(finished) << host.stderr_text();
    const fs::path mix = out.path() / format / "Long Mix";
    EXPECT_EQ((*finished)["payload"]["path"], mix.string());
    const char* names[] = {"01 - Intro.", "02 - Middle.", "03 - Outro."};
    for (int i = 0; i < 3; ++i) {
      const Probed p = probe_music(mix / (names[i] + format));
      EXPECT_EQ(p.tags.count("title") ? p.tags.at("title") : "", std::string(names[i]).substr(5, std::string(names[i]).size() - 6));
      EXPECT_EQ(p.tags.count("album") ? p.tags.at("album") : "", "Loopback Album");
      EXPECT_EQ(p.tags.count("artist") ? p.tags.at("artist") : "", "Loopback Band");
      EXPECT_EQ(p.tags.count("track") ? p.tags.at("track") : "", std::to_string(i + 1) + "/3");
      // Every part keeps the whole file's square cover (an opus part is
      // given it after the split).
      EXPECT_GT(p.width, 0) << "no cover in " << names[i] << format;
      EXPECT_EQ(p.width, p.height);
    }
    EXPECT_FALSE(fs::exists(out.path() / format / ("Long Mix." + format)));
  }

  // A video without chapters is one file, as without the switch.
  add_video("nochapter1", {{"title", "Single"}, {"chapters", nullptr}});
  json single = {{"downloadId", "single"}, {"url", "https://www.youtube.com/watch?v=nochapter1"},
                 {"format", "mp3"}, {"quality", "best"}, {"outputPath", out.path().string()},
                 {"splitChapters", true}};
  ASSERT_EQ(client.call("start_download", single)["ok"], "single");
  auto one = client.wait_event("download_complete", 120s, "single");
  ASSERT_TRUE(one) << host.stderr_text();
  EXPECT_EQ((*one)["payload"]["path"], (out.path() / "Single.mp3").string());
  EXPECT_FALSE(fs::exists(out.path() / "Single"));
  EXPECT_FALSE(fs::exists(out.path() / "larkspur-ytdlp"));

  const json stored = *parse_json(test::read_text(test::home_dirs(home.path()).data / "downloads.json"));
  for (const auto& d : stored["downloads"]) {
    if (d["id"] == "mix") {
      EXPECT_EQ(d["splitChapters"], true);
    }
    if (d["id"] == "whole") {
      EXPECT_FALSE(d.contains("splitChapters"));
    }
  }
}

}  // namespace
}  // namespace lk
