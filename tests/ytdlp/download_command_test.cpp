/*
 * Checks the argument list, working folder and error messages that build_download_args produces
 * from a DownloadRequest and optional deno and ffmpeg paths. A table compares whole argument lists
 * for video and audio formats; the other tests each pin down one rule, such as the position of the
 * link, the handling of folder names, the cover conversion, tag escaping and bad output locations.
 * The builder also creates a temp folder beside an absolute output, so the tests that examine this
 * work in a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "ytdlp/download_command.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Joins argument groups in the order given. Order matters because the table compares the lists
// element by element.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The arguments expected at the front of each successful table row. --print-to-file takes two
// values, a template and a file, so "/dev/stdout" belongs to it and must stay right after the
// template.
const Args kLead = {"--ignore-config",   "--progress",           "--newline",   "--print-to-file",
                    "after_move:%(filepath)s", "/dev/stdout", "--no-overwrites", "--no-post-overwrites",
                    "--no-playlist"};

TEST(BuildDownloadArgs, Table) {
  test::TempDir tmp;
  const std::string dir = tmp.path().string();
  // An absolute template: the folder part is expected back as working_dir, and only the file name
  // after "-o".
  const std::string tmpl = dir + "/Artist - Song.%(ext)s";
  // yt-dlp runs in the output folder and sees only names relative to it.
  const Args out = {"-P", "temp:larkspur-ytdlp", "-o", "Artist - Song.%(ext)s"};
  const fs::path ffmpeg = "/opt/tools/ffmpeg";
  const Args ff = {"--ffmpeg-location", "/opt/tools/ffmpeg"};
  const Args tail = {"--", "https://www.youtube.com/watch?v=abc"};
  // The tags of an audio download with nothing set: yt-dlp's findings and the channel.
  const Args meta = metadata_args({}, {});

  // One row of inputs and the exact arguments they must give; an empty expected list means the
  // call must fail for want of ffmpeg. A quality such as "720p" turns up as height<=720 in the
  // selector and res:720 in the sort order, while "best" or an unknown quality adds neither. For
  // mp3, "vbr" becomes quality 0 and an unknown audio quality falls back to 320K; m4a and opus get
  // 0 even when "320cbr" is requested.
  struct Case {
    std::string name;
    std::string format, quality, audio_quality = "320cbr";
    bool thumb = false, meta = true;
    std::string tmpl;
    std::optional<fs::path> deno, ffmpeg;
    Args expected;
  } cases[] = {
      {"mp4 1080p", "mp4", "1080p", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff,
               {"-f", "bv*[height<=1080]+ba/b[height<=1080]", "-S", "res:1080,vcodec:h264,acodec:aac,fps,hdr:12",
                "--merge-output-format", "mp4", "--remux-video", "mp4"},
               tail})},
      {"mp4 best, deno found", "mp4", "best", "320cbr", false, true, tmpl, fs::path("/opt/tools/deno"), ffmpeg,
       concat({kLead, out, {"--js-runtimes", "deno:/opt/tools/deno"}, ff,
               {"-f", "bv*+ba/b", "-S", "vcodec:h264,acodec:aac,fps,hdr:12", "--merge-output-format", "mp4",
                "--remux-video", "mp4"},
               tail})},
      {"MP4 4k", "MP4", "4k", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff,
               {"-f", "bv*[height<=2160]+ba/b[height<=2160]", "-S", "res:2160,vcodec:h264,acodec:aac,fps,hdr:12",
                "--merge-output-format", "mp4", "--remux-video", "mp4"},
               tail})},
      {"webm best", "webm", "best", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-f", "bv*[ext=webm]+ba[ext=webm]/bv*+ba/b", "--merge-output-format", "webm"}, tail})},
      {"webm 720p", "webm", "720p", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff,
               {"-f", "bv*[height<=720][ext=webm]+ba[ext=webm]/bv*[height<=720]+ba/b[height<=720]", "-S",
                "res:720,fps,hdr:12", "--merge-output-format", "webm"},
               tail})},
      {"mkv 360p", "mkv", "360p", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff,
               {"-f", "bv*[height<=360]+ba/b[height<=360]", "-S", "res:360,fps,hdr:12", "--merge-output-format",
                "mkv"},
               tail})},
      {"unknown format and quality", "avi", "999p", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-f", "bv*+ba/b"}, tail})},
      // Capital letters leave the audio branch: a video download with the
      // audio selector, still needing ffmpeg.
      {"MP3 in capitals", "MP3", "480p", "vbr", true, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-f", "bestaudio[ext=m4a]/bestaudio", "-S", "res:480,fps,hdr:12"}, tail})},
      {"MP3 in capitals without ffmpeg", "MP3", "best", "320cbr", false, true, tmpl, std::nullopt, std::nullopt, {}},
      {"video without ffmpeg", "mp4", "1080p", "320cbr", false, true, tmpl, std::nullopt, std::nullopt, {}},
      // Audio.
      {"mp3 320cbr", "mp3", "best", "320cbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-x", "--audio-format", "mp3", "--audio-quality", "320K"}, meta, tail})},
      {"mp3 vbr", "mp3", "best", "vbr", false, true, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-x", "--audio-format", "mp3", "--audio-quality", "0"}, meta, tail})},
      {"mp3 unknown audio quality", "mp3", "best", "lossless", false, false, tmpl, std::nullopt, ffmpeg,
       concat({kLead, out, ff, {"-x", "--audio-format", "mp3", "--audio-quality", "320K"}, tail})},
      {"m4a without ffmpeg, thumbnail", "m4a", "1080p", "320cbr", true, true, tmpl, std::nullopt, std::nullopt,
       concat({kLead, out,
               {"-x", "--audio-format", "m4a", "--audio-quality", "0"}, meta,
               {"--embed-thumbnail", "--convert-thumbnails", "jpg"}, tail})},
      {"opus, no metadata", "opus", "best", "320cbr", false, false, tmpl, fs::path("/d/deno"), ffmpeg,
       concat({kLead, out, {"--js-runtimes", "deno:/d/deno"}, ff, {"-x", "--audio-format", "opus", "--audio-quality", "0"},
               tail})},
      // A relative template goes to "-o" alone, without a working folder.
      {"relative template", "mp3", "best", "320cbr", false, true, "downloads/Song.%(ext)s", std::nullopt, ffmpeg,
       concat({kLead, {"-o", "downloads/Song.%(ext)s"}, ff,
               {"-x", "--audio-format", "mp3", "--audio-quality", "320K"}, meta, tail})},
  };
  for (const auto& c : cases) {
    DownloadRequest req;
    req.url = "https://www.youtube.com/watch?v=abc";
    req.format = c.format;
    req.quality = c.quality;
    req.audio_quality = c.audio_quality;
    req.embed_thumbnail = c.thumb;
    req.embed_metadata = c.meta;
    req.output_template = c.tmpl;
    auto args = build_download_args(req, c.deno, c.ffmpeg);
    // A failed result has no arguments to compare, so the row ends after its message is checked.
    if (c.expected.empty()) {
      ASSERT_FALSE(args) << c.name;
      EXPECT_EQ(args.error().message(), std::string(FFMPEG_REQUIRED_ERROR)) << c.name;
      continue;
    }
    ASSERT_TRUE(args) << c.name << ": " << args.error().message();
    EXPECT_EQ(args->args, c.expected) << c.name;
    // Only absolute templates yield a working folder. front() needs a non-empty template, which
    // each row provides.
    if (c.tmpl.front() == '/') {
      EXPECT_EQ(args->working_dir, fs::path(dir)) << c.name;
    } else {
      EXPECT_FALSE(args->working_dir) << c.name;
    }
  }
  // The temp folder named in "-P" is created by the builder itself, inside the output folder. The
  // relative row must not leave one under the test's current directory.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "larkspur-ytdlp"));
  EXPECT_FALSE(fs::exists(fs::path("downloads") / "larkspur-ytdlp"));
}

TEST(BuildDownloadArgs, LinkIsAlwaysLastBehindTheMarker) {
  DownloadRequest req;
  // A link that looks like an option: after "--" yt-dlp takes it as a positional argument, so it
  // must arrive there unchanged.
  req.url = "--exec=touch /tmp/pwned";
  req.format = "mp3";
  req.output_template = "x.%(ext)s";
  auto args = build_download_args(req, std::nullopt, std::nullopt);
  // Succeeds although no ffmpeg path is given: unlike the video formats in the table, mp3 does not
  // require one.
  ASSERT_TRUE(args);
  // Guards the index below, since size() - 2 would wrap around on a shorter list.
  ASSERT_GE(args->args.size(), 2u);
  EXPECT_EQ(args->args[args->args.size() - 2], "--");
  EXPECT_EQ(args->args.back(), "--exec=touch /tmp/pwned");
}

// A folder whose path holds "$" or "~" reaches yt-dlp only as the folder
// it runs in, never as text it would expand.
TEST(BuildDownloadArgs, FolderNamesNeverReachYtdlpAsText) {
  test::TempDir tmp;
  // These are literal directory names; the filesystem library does not expand "$HOME" or "~".
  const fs::path folder = tmp.path() / "$HOME" / "~x ${PWD}";
  fs::create_directories(folder);
  DownloadRequest req;
  req.url = "u";
  req.format = "mp3";
  req.output_template = (folder / "Song.%(ext)s").string();
  auto args = build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
  ASSERT_TRUE(args) << args.error().message();
  EXPECT_EQ(args->working_dir, folder);
  // Both folder names contain "$" and the file name does not, so finding one in an argument would
  // mean that part of the path had leaked into it.
  for (const auto& a : args->args) EXPECT_EQ(a.find('$'), std::string::npos) << a;
  EXPECT_TRUE(fs::is_directory(folder / "larkspur-ytdlp"));
}

// The square cover: two thumbnail conversions before the download, both
// through the crop and scale; without it, or for a video, the plain one.
TEST(BuildDownloadArgs, SquareCoverConvertsTheThumbnailTwiceThroughTheCrop) {
  // The adjacent literals form one argument. Each comma inside min() carries a backslash because a
  // bare comma separates ffmpeg filters. The crop takes the shorter side and the scale then caps
  // it at 1200 without enlarging: 3000x2000 becomes 2000x2000, then 1200x1200, while 1280x720
  // becomes 720x720 and stays so.
  const Args square = {"--embed-thumbnail",
                       "--use-postprocessor",
                       "FFmpegThumbnailsConvertor:format=png;when=before_dl",
                       "--use-postprocessor",
                       "FFmpegThumbnailsConvertor:format=jpg;when=before_dl",
                       "--postprocessor-args",
                       "ThumbnailsConvertor+ffmpeg_o:-vf 'crop=min(iw\\,ih):min(iw\\,ih),"
                       "scale=min(1200\\,iw):min(1200\\,ih)' -q:v 2"};
  const Args plain = {"--embed-thumbnail", "--convert-thumbnails", "jpg"};
  // The last row asks for a square cover without embedding a thumbnail, which must add no
  // thumbnail arguments at all.
  struct Case {
    std::string format;
    bool thumbnail, square;
    Args expected_tail;  // the arguments between the audio options and "--"
  } cases[] = {
      {"mp3", true, true, square},
      {"opus", true, false, plain},
      {"m4a", false, true, {}},
  };
  for (const auto& c : cases) {
    DownloadRequest req;
    req.url = "u";
    req.format = c.format;
    req.embed_thumbnail = c.thumbnail;
    // Metadata options would otherwise fall into the range compared below.
    req.embed_metadata = false;
    req.square_cover = c.square;
    req.output_template = "x.%(ext)s";
    auto args = build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
    ASSERT_TRUE(args) << args.error().message();
    const auto quality = std::find(args->args.begin(), args->args.end(), "--audio-quality");
    ASSERT_NE(quality, args->args.end());
    // Skips "--audio-quality" and its value at the front, and "--" and the link at the back. For
    // the m4a row both ends meet, giving an empty list. The assertion above makes the iterator
    // arithmetic valid.
    EXPECT_EQ(Args(quality + 2, args->args.end() - 2), c.expected_tail) << c.format;
  }
}

// Whatever the user typed reaches yt-dlp as one argument of its own, the
// replacement text of --replace-in-metadata with its backslashes doubled,
// before the end-of-options marker: never as a template, a pattern or an option.
TEST(BuildDownloadArgs, UserTagsAreLiteralReplacementsBeforeTheMarker) {
  DownloadRequest req;
  req.url = "https://www.youtube.com/watch?v=abc";
  req.format = "opus";
  req.output_template = "x.%(ext)s";
  req.title_guess = {"Night Drive", std::string("Loopback Band")};
  // Holds a yt-dlp template, a shell variable and two Python replacement references. Only the
  // backslashes may change: "\1" must come out as "\\1", which Python's substitution turns back
  // into a literal "\1".
  req.tags.album = "%(title)s $HOME \\g<0> \\1";
  req.tags.genre = "--exec=rm -rf ~";
  req.tags.track = 3;
  req.tags.track_total = 12;
  auto args = build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
  ASSERT_TRUE(args) << args.error().message();
  const Args& a = args->args;
  const auto marker = std::find(a.begin(), a.end(), "--");
  // std::find stops at the first "--", so this also proves that no earlier argument is a bare
  // marker and that just the link follows it.
  ASSERT_EQ(marker, a.end() - 2);
  // Returns the replacement text for a field. Each use spans four arguments: option, field,
  // pattern, replacement. The last match is kept because later replacements act on the result of
  // earlier ones; the bound keeps it + 3 before the marker.
  auto replacement_of = [&](const std::string& field) -> std::optional<std::string> {
    std::optional<std::string> last;
    for (auto it = a.begin(); it + 3 < marker; ++it) {
      if (*it == "--replace-in-metadata" && *(it + 1) == "pre_process:" + field) last = *(it + 3);
    }
    return last;
  };
  EXPECT_EQ(replacement_of("meta_album"), "%(title)s $HOME \\\\g<0> \\\\1");
  // Though it looks like an option, the text sits where --replace-in-metadata expects its third
  // value, so it is consumed as data.
  EXPECT_EQ(replacement_of("meta_genre"), "--exec=rm -rf ~");
  // Track 3 of 12 is written as a single "3/12" value.
  EXPECT_EQ(replacement_of("meta_track"), "3/12");
  // The title's guesses fill only what yt-dlp left empty.
  EXPECT_EQ(replacement_of("meta_title"), "Night Drive");
  EXPECT_EQ(replacement_of("meta_artist"), "Loopback Band");
  EXPECT_EQ(std::count(a.begin(), a.end(), "--add-metadata"), 1);

  // A playlist kept as an album: its name and the place, for a video without an album.
  req.album_place = AlbumPlace{"Road \\ Trip", 2, 12};
  // Clears the user's album and track so that the playlist's values are what gets tested.
  req.tags = {};
  auto with_album = build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
  ASSERT_TRUE(with_album);
  const Args& b = with_album->args;
  // Unlike replacement_of, this also checks the pattern. \A\Z matches only an empty string, so the
  // replacement fills a missing field and leaves an existing one alone.
  auto filled = [&](const std::string& field, const std::string& text) {
    for (auto it = b.begin(); it + 3 < b.end(); ++it) {
      if (*it == "--replace-in-metadata" && *(it + 1) == "pre_process:" + field && *(it + 2) == R"(\A\Z)" &&
          *(it + 3) == text)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(filled("meta_album", "Road \\\\ Trip"));
  EXPECT_TRUE(filled("meta_track", "2/12"));
}

TEST(BuildDownloadArgs, OutputLocationErrors) {
  test::TempDir tmp;
  // A regular file where a folder is needed, so that creating the temp folder beneath it fails in
  // the last row.
  test::write_text(tmp.path() / "file", "x");
  // Templates paired with their exact error. "/" and "//" have no parent, and a path ending in
  // ".." has no usable file name. The byte 0xFF never occurs in valid UTF-8, and such a name is
  // reported as missing too.
  struct Case {
    std::string tmpl, error;
  } cases[] = {
      {"/", "Output path has no parent directory: /"},
      {"//", "Output path has no parent directory: //"},
      {tmp.path().string() + "/..", "Output path has no filename: " + tmp.path().string() + "/.."},
      {tmp.path().string() + "/bad\xFF.%(ext)s", "Output path has no filename: " + tmp.path().string() + "/bad\xFF.%(ext)s"},
      {(tmp.path() / "file" / "x.%(ext)s").string(),
       "Could not create yt-dlp temp dir " + (tmp.path() / "file" / "larkspur-ytdlp").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    DownloadRequest req;
    req.url = "u";
    // An audio format with ffmpeg supplied rules out the missing-ffmpeg error, leaving the
    // location as the cause of failure.
    req.format = "mp3";
    req.output_template = c.tmpl;
    auto args = build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
    ASSERT_FALSE(args) << c.tmpl;
    EXPECT_EQ(args.error().message(), c.error);
  }
}

}  // namespace
}  // namespace lk
