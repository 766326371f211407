// Real downloads: Debian's yt-dlp and ffmpeg fetching a clip (made with
// ffmpeg when the test starts) from a loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/async_test.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/download_runner.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// One ffprobe field of the first stream of a kind ("a" or "v"), as text.
std::string probe(const fs::path& file, const std::string& stream, const std::string& field) {
  const std::string cmd = "ffprobe -v error -select_streams " + stream + ":0 -show_entries stream=" + field +
                          " -of default=noprint_wrappers=1:nokey=1 '" + file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class RealDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_in_path("yt-dlp") || !find_in_path("ffmpeg")) GTEST_SKIP() << "yt-dlp and ffmpeg are needed";
  }

  void SetUp() override {
    // yt-dlp and ffmpeg side by side in a folder of their own, and no system
    // folders: the lookups find this ffmpeg and no deno (Debian's yt-dlp
    // does not know the JS-runtime option).
    fs::create_symlink(*find_in_path("yt-dlp"), bin.path() / "yt-dlp");
    fs::create_symlink(*find_in_path("ffmpeg"), bin.path() / "ffmpeg");
    roots.tool_dir = bin.path() / "no-tool-dir";
    roots.system_dirs = {};
  }

  DownloadRequest request(const std::string& url, const std::string& format, const std::string& stem) {
    DownloadRequest req;
    req.url = url;
    req.format = format;
    req.quality = "best";
    req.output_template = (out.path() / (stem + ".%(ext)s")).string();
    req.ytdlp_path = (bin.path() / "yt-dlp").string();
    return req;
  }

  // Runs one download; with `cancel`, the first "downloading" report
  // counts the processes of this download and then cancels it.
  Result<DownloadOutcome> run(const DownloadRequest& req, std::vector<ProgressUpdate>& reports,
                              std::shared_ptr<AsyncEvent> cancel = nullptr) {
    return test::run_sync(
        rt,
        [&] {
          return run_download(
              req,
              [&, cancel](const ProgressUpdate& u) {
                reports.push_back(u);
                if (cancel && u.stage == "downloading" && !cancel->is_set()) {
                  running_at_cancel = test::count_processes_with(out.path().string());
                  cancel->set();
                }
              },
              cancel, YtdlpLookup::with_roots(roots));
        },
        std::chrono::seconds(120));
  }

  std::size_t running_at_cancel = 0;

  Runtime rt{2, 2};
  test::TempDir bin, out, media;
  ToolRoots roots;
};

bool has_downloading_report(const std::vector<ProgressUpdate>& reports) {
  for (const auto& r : reports) {
    if (r.stage == "downloading" && !r.speed.empty() && !r.eta.empty()) return true;
  }
  return false;
}

bool has_stage_report(const std::vector<ProgressUpdate>& reports, const std::string& stage) {
  for (const auto& r : reports)
    if (r.stage == stage) return true;
  return false;
}

// One download of the clip in each kind of output: what comes out, as
// ffprobe reads it, and the progress yt-dlp reported on the way.
struct RealFormatCase {
  const char* name;
  const char* format;
  int clip_seconds;
  std::size_t bytes_per_second;  // 0: unthrottled
  const char* stem;
  const char* file;  // the file yt-dlp leaves, as it prints it
  std::vector<std::tuple<const char*, const char*, const char*>> probes;  // stream, field, value
  // Throttled, yt-dlp measures a speed and a remaining time; unthrottled, it
  // has no speed to tell, only "100% of … in …".
  bool speed_and_eta;
  // ffmpeg's conversion is seen as such, after the download.
  bool converted_after_download;
};

class RealDownloadFormats : public RealDownloadTest, public ::testing::WithParamInterface<RealFormatCase> {};

TEST_P(RealDownloadFormats, TheFileAndItsProgress) {
  const RealFormatCase& c = GetParam();
  test::MediaServer server(test::make_test_clip(media.path(), "clip.mp4", c.clip_seconds), c.bytes_per_second);
  std::vector<ProgressUpdate> reports;
  auto result = run(request(server.url(), c.format, c.stem), reports);
  ASSERT_TRUE(result) << result.error().message();
  const fs::path expected = out.path() / c.file;
  EXPECT_EQ(result->path, expected.string());  // the path yt-dlp printed
  EXPECT_FALSE(result->skipped);
  EXPECT_FALSE(result->cancelled);
  ASSERT_TRUE(fs::exists(expected));
  for (const auto& [stream, field, value] : c.probes) EXPECT_EQ(probe(expected, stream, field), value) << field;
  EXPECT_TRUE(fs::is_directory(out.path() / "larkspur-ytdlp"));

  bool full = false;
  for (const auto& r : reports) full = full || (r.stage == "downloading" && r.progress == 100.0f);
  EXPECT_TRUE(full);
  if (c.speed_and_eta) {
    EXPECT_TRUE(has_downloading_report(reports));
  }
  auto converting = std::find_if(reports.begin(), reports.end(), [](auto& r) { return r.stage == "converting"; });
  if (c.converted_after_download) {
    ASSERT_NE(converting, reports.end());
    EXPECT_TRUE(std::none_of(converting, reports.end(), [](auto& r) { return r.stage == "downloading"; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RealDownloadFormats,
    ::testing::Values(
        RealFormatCase{"Mp3At320k", "mp3", 6, 128 * 1024, "Artist - Song", "Artist - Song.mp3",
                       {{"a", "codec_name", "mp3"}, {"a", "bit_rate", "320000"}}, true, true},
        // A plain file has no height, so a height filter would match nothing:
        // "best" keeps the selector, sort order, merge and remux options.
        RealFormatCase{"Mp4WithMergeAndRemuxOptions", "mp4", 4, 128 * 1024, "Video", "Video.mp4",
                       {{"v", "codec_name", "h264"}, {"a", "codec_name", "aac"}}, true, false},
        // Unthrottled: a quick download still reports its progress.
        RealFormatCase{"QuickM4a", "m4a", 1, 0, "Quick", "Quick.m4a", {{"a", "codec_name", "aac"}}, false, false}),
    [](const ::testing::TestParamInfo<RealFormatCase>& info) { return std::string(info.param.name); });

// A video whose picture and sound are separate formats (as YouTube serves
// them): yt-dlp merges them with ffmpeg and the run says so. The link is
// replaced by a crafted information record whose two formats are on loopback.
TEST_F(RealDownloadTest, SeparatePictureAndSoundAreMergedAndSaySo) {
  const fs::path picture = media.path() / "picture.mp4";
  const fs::path sound = media.path() / "sound.m4a";
  for (const auto& [file, input, codec] :
       {std::tuple{picture, std::string("testsrc=duration=2:size=160x120:rate=10"), std::string("libx264")},
        std::tuple{sound, std::string("sine=duration=2"), std::string("aac")}}) {
    const std::string cmd = "ffmpeg -nostdin -y -loglevel error -f lavfi -i " + input + " -c " + codec +
                            (codec == "libx264" ? " -pix_fmt yuv420p -an" : " -vn") + " '" + file.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  test::MediaServer picture_server(picture, 256 * 1024), sound_server(sound, 256 * 1024);
  const fs::path info = media.path() / "merge.info.json";
  test::write_text(info, R"({"id": "merge0000001", "title": "Merge", "extractor": "generic",
    "extractor_key": "Generic", "webpage_url": ")" + picture_server.url() + R"(",
    "formats": [
      {"format_id": "v", "url": ")" + picture_server.url() + R"(", "ext": "mp4", "protocol": "http",
       "vcodec": "avc1.42c00d", "acodec": "none", "width": 160, "height": 120},
      {"format_id": "a", "url": ")" + sound_server.url() + R"(", "ext": "m4a", "protocol": "http",
       "vcodec": "none", "acodec": "mp4a.40.2", "abr": 64}]})");
  // yt-dlp as the runner starts it, with the record in place of the link.
  const fs::path real = *find_in_path("yt-dlp");
  fs::remove(bin.path() / "yt-dlp");
  test::write_text(bin.path() / "yt-dlp",
                   "#!/usr/bin/python3\nimport os, sys\nargs = sys.argv[1:]\n"
                   "if '--' in args: args = args[:args.index('--')]\n"
                   "os.execv('" + real.string() + "', ['yt-dlp'] + args + ['--load-info-json', '" + info.string() +
                       "'])\n");
  fs::permissions(bin.path() / "yt-dlp", fs::perms::owner_all);

  std::vector<ProgressUpdate> reports;
  auto result = run(request("https://www.youtube.com/watch?v=merge000001", "mp4", "Merged"), reports);
  ASSERT_TRUE(result) << result.error().message();
  const fs::path expected = out.path() / "Merged.mp4";
  EXPECT_EQ(result->path, expected.string());
  ASSERT_TRUE(fs::exists(expected));
  EXPECT_EQ(probe(expected, "v", "codec_name"), "h264");
  EXPECT_EQ(probe(expected, "a", "codec_name"), "aac");
  EXPECT_TRUE(has_stage_report(reports, "merging"));
}

TEST_F(RealDownloadTest, CancelMidDownloadLeavesNoProcess) {
  // About 1 MB served at 64 KiB/s: many seconds, so the cancel comes mid-way.
  const fs::path clip = test::make_test_clip(media.path(), "long.mp4", 40);
  ASSERT_GT(fs::file_size(clip), 300'000u);
  test::MediaServer server(clip, 64 * 1024);
  std::vector<ProgressUpdate> reports;
  auto cancel = AsyncEvent::create();
  const auto started = std::chrono::steady_clock::now();
  auto result = run(request(server.url(), "mp3", "Cancelled Song"), reports, cancel);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(static_cast<long>(fs::file_size(clip) / (64 * 1024))));
  ASSERT_FALSE(reports.empty());
  EXPECT_LT(reports.back().progress, 100.0f);
  // yt-dlp ran when the cancel came (it runs in the output folder);
  // nothing started for this download runs now.
  EXPECT_GE(running_at_cancel, 1u);
  EXPECT_EQ(test::count_processes_with(out.path().string()), 0u);
  EXPECT_FALSE(fs::exists(out.path() / "Cancelled Song.mp3"));
}

TEST_F(RealDownloadTest, FailureCarriesTheLastStandardErrorLines) {
  test::MediaServer server(test::make_test_clip(media.path(), "clip.mp4", 1));
  std::vector<ProgressUpdate> reports;
  auto result = run(request(server.url() + ".missing", "mp3", "Nothing"), reports);
  ASSERT_FALSE(result);
  const std::string& text = result.error().message();
  EXPECT_EQ(text.rfind("yt-dlp failed (exit 1). Last stderr:\n", 0), 0u) << text;
  EXPECT_NE(text.find("404"), std::string::npos) << text;
}

}  // namespace
}  // namespace lk
