#include "ytdlp/download_command.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {
namespace {

bool is_audio_format(std::string_view format) { return format == "opus" || format == "mp3" || format == "m4a"; }

std::optional<int> height_of(std::string_view quality) {
  if (quality == "2160p" || quality == "4k") return 2160;
  if (quality == "1440p") return 1440;
  if (quality == "1080p") return 1080;
  if (quality == "720p") return 720;
  if (quality == "480p") return 480;
  if (quality == "360p") return 360;
  return std::nullopt;
}

struct SplitTemplate {
  std::string parent;
  std::string file;
};

// Splits an absolute template into its folder and its last component, the
// way a path library does: trailing slashes do not count, "/" has no parent,
// and "." or ".." are not file names.
Result<SplitTemplate> split_template(const std::string& tmpl) {
  std::string_view t = tmpl;
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  if (t == "/") return make_error("Output path has no parent directory: " + tmpl);
  const std::size_t slash = t.rfind('/');
  std::string_view file = t.substr(slash + 1);
  std::string_view parent = t.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) parent = "/";
  if (file.empty() || file == "." || file == ".." || !is_valid_utf8(file)) {
    return make_error("Output path has no filename: " + tmpl);
  }
  return SplitTemplate{std::string(parent), std::string(file)};
}

}  // namespace

std::string chapter_part_file(std::string_view stem, int n, std::string_view ext) {
  std::string number = std::to_string(n);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return std::string(stem) + ".chapter" + number + "." + std::string(ext);
}

std::string chapter_info_file(std::string_view stem) { return std::string(stem) + ".chapters.json"; }

Result<DownloadCommand> build_download_args(const DownloadRequest& req,
                                            const std::optional<std::filesystem::path>& deno,
                                            const std::optional<std::filesystem::path>& ffmpeg,
                                            const YtdlpExtras& extras) {
  DownloadCommand command;
  YtdlpArgs args;
  // The final path goes to standard output through a file rather than
  // --print, which would silence every other line (and with them the
  // post-processing stages); both yt-dlp 2023.03.04 and current releases
  // print it alone on its line.
  args.add({"--progress", "--newline", "--print-to-file", "after_move:%(filepath)s", "/dev/stdout", "--no-overwrites",
            "--no-post-overwrites", "--no-playlist"});
  args.extras(extras);

  if (!req.output_template.empty() && req.output_template.front() == '/') {
    auto split = split_template(req.output_template);
    if (!split) return split.error();
    const std::filesystem::path work = std::filesystem::path(split->parent) / YTDLP_WORK_FOLDER;
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    if (ec) return Error("Could not create yt-dlp temp dir " + path_text(work) + ": " + ec.message(), ec.value());
    command.working_dir = std::filesystem::path(split->parent);
    args.add({"-P", "temp:" + std::string(YTDLP_WORK_FOLDER), "-o", split->file});
    constexpr std::string_view kExt = ".%(ext)s";
    if (req.split_chapters && is_audio_format(req.format) && split->file.ends_with(kExt)) {
      // The parts by number into the work folder, and the chapters and
      // album as yt-dlp knew them (the stem is already a template, as "-o").
      const std::string stem = split->file.substr(0, split->file.size() - kExt.size());
      const std::string work(YTDLP_WORK_FOLDER);
      args.add({"--split-chapters", "-o", "chapter:" + work + "/" + stem + ".chapter%(section_number)03d.%(ext)s",
                "--print-to-file", "after_move:%(.{chapters,album,meta_album,title,track,meta_title})j",
                work + "/" + chapter_info_file(stem)});
      // ffmpeg cannot copy an Ogg file's embedded cover (a picture stream)
      // into the parts, so an opus file's parts are cut without it and are
      // given it afterwards, when they become tracks.
      if (req.format == "opus" && req.embed_thumbnail) args.add({"--postprocessor-args", "SplitChapters+ffmpeg_o:-map -0:v"});
    }
  } else {
    args.add({"-o", req.output_template});
  }

  args.js_runtime(deno);

  if (is_audio_format(req.format)) {
    if (ffmpeg) args.add({"--ffmpeg-location", path_text(*ffmpeg)});
    const std::string quality = (req.format == "mp3" && req.audio_quality != "vbr") ? "320K" : "0";
    args.add({"-x", "--audio-format", req.format, "--audio-quality", quality});
    if (req.embed_metadata) args.add_all(metadata_args(req.tags, req.title_guess, req.album_place));
    if (req.embed_thumbnail && req.square_cover) {
      // The thumbnail is converted twice, to PNG and then to JPEG, each time
      // through the crop and scale: yt-dlp leaves a thumbnail alone when it
      // already has the asked-for type, so one of the two always runs. The
      // cover is embedded as it is, without ffmpeg for m4a and opus, so it
      // is made square here rather than in the embedding step.
      const std::string side = std::to_string(kSquareCoverSize);
      args.add({"--embed-thumbnail", "--use-postprocessor", "FFmpegThumbnailsConvertor:format=png;when=before_dl",
                "--use-postprocessor", "FFmpegThumbnailsConvertor:format=jpg;when=before_dl", "--postprocessor-args",
                "ThumbnailsConvertor+ffmpeg_o:-vf 'crop=min(iw\\,ih):min(iw\\,ih),scale=min(" + side +
                    "\\,iw):min(" + side + "\\,ih)' -q:v 2"});
    } else if (req.embed_thumbnail) {
      args.add({"--embed-thumbnail", "--convert-thumbnails", "jpg"});
    }
  } else {
    if (!ffmpeg) return make_error(std::string(FFMPEG_REQUIRED_ERROR));
    args.add({"--ffmpeg-location", path_text(*ffmpeg)});

    const std::string lower = ascii_lower(req.format);
    const auto height = height_of(req.quality);
    const std::string h = height ? std::to_string(*height) : std::string();
    const std::string filter = height ? "[height<=" + h + "]" : std::string();

    std::string selector;
    if (is_audio_format(lower)) {
      selector = "bestaudio[ext=m4a]/bestaudio";
    } else if (lower == "webm") {
      selector = "bv*" + filter + "[ext=webm]+ba[ext=webm]/bv*" + filter + "+ba/b" + filter;
    } else {
      selector = "bv*" + filter + "+ba/b" + filter;
    }
    args.add({"-f", selector});

    if (lower == "mp4") {
      args.add({"-S", height ? "res:" + h + ",vcodec:h264,acodec:aac,fps,hdr:12"
                             : std::string("vcodec:h264,acodec:aac,fps,hdr:12")});
    } else if (height) {
      args.add({"-S", "res:" + h + ",fps,hdr:12"});
    }
    if (lower == "webm" || lower == "mp4" || lower == "mkv") args.add({"--merge-output-format", lower});
    if (lower == "mp4") args.add({"--remux-video", "mp4"});
  }

  command.args = args.link_last(req.url);
  return command;
}

}  // namespace lk
