// One download as yt-dlp is asked to do it, and its command line.
#pragma once

#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ytdlp/invocation.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {

// Built by the download manager, read by the runner.
struct DownloadRequest {
  std::string url;            // the video link, passed to yt-dlp unchanged (always last, behind "--")
  std::string format;         // "mp3", "m4a", "opus" (audio) or a container: "mp4", "webm", "mkv", ...
  std::string quality;        // "best", "2160p"/"4k", "1440p", "1080p", "720p", "480p", "360p"
  std::string audio_quality = "320cbr";  // only "vbr" is told apart
  bool embed_thumbnail = false;
  bool embed_metadata = true;
  // An audio download's tags (with embed_metadata): what the user set wins,
  // then yt-dlp's music fields, then what the title says (see metadata_args).
  TrackTags tags;
  TitleGuess title_guess;
  std::optional<AlbumPlace> album_place;
  // An embedded cover of an audio download is cropped to its centred square
  // and scaled down to at most kSquareCoverSize pixels a side, as JPEG.
  bool square_cover = false;
  // An audio download of a video with chapters is also cut into one part a
  // chapter (yt-dlp's --split-chapters), each left in the work folder as
  // chapter_part_file, with what yt-dlp knew of the chapters and the album
  // in chapter_info_file; the caller makes them tracks (the whole file is
  // kept by yt-dlp). Only with an absolute template ending in ".%(ext)s".
  bool split_chapters = false;
  // The chapters' folder (one name inside the output folder); the caller's, not used here.
  std::string chapter_folder;
  // Full path of the output file without extension, then ".%(ext)s". A
  // relative template is passed to yt-dlp as it is (tests only: the manager
  // always gives an absolute one).
  std::string output_template;
  // The yt-dlp to run (the tool store's resolve_ytdlp_path, resolved by the caller).
  std::string ytdlp_path;
  // Told the pid of yt-dlp right after it started (optional).
  std::function<void(int pid)> on_spawn;
};

inline constexpr int kSquareCoverSize = 1200;

// The names, in the work folder, of the chapter parts of a download whose
// file is `stem` + ".ext" (n from 1), and of the JSON object yt-dlp writes
// there after the move: {"chapters": [{title, start_time, end_time}, ...]
// or null, "album", "meta_album", "title", "track", "meta_title"}.
std::string chapter_part_file(std::string_view stem, int n, std::string_view ext);
std::string chapter_info_file(std::string_view stem);

// yt-dlp's working folder for partial files, inside the output folder.
inline constexpr std::string_view YTDLP_WORK_FOLDER = "larkspur-ytdlp";

inline constexpr std::string_view FFMPEG_REQUIRED_ERROR =
    "ffmpeg is required for video downloads so yt-dlp can merge audio and video into one file";

// A download run's command line: the arguments (everything after the
// program) and the folder yt-dlp runs in.
struct DownloadCommand {
  std::vector<std::string> args;
  // For an absolute template: its folder. yt-dlp runs there and is given only
  // names relative to it ("-P temp:larkspur-ytdlp", "-o NAME"): it expands
  // "~" and "$VARS" in "-P" and "-o", so a folder whose path holds "$" must
  // never reach it as text.
  std::optional<std::filesystem::path> working_dir;
};

// For an absolute template this creates the work folder inside the output
// folder. `deno` and `ffmpeg` are the helpers found for the request's yt-dlp.
Result<DownloadCommand> build_download_args(const DownloadRequest& request,
                                            const std::optional<std::filesystem::path>& deno,
                                            const std::optional<std::filesystem::path>& ffmpeg,
                                            const YtdlpExtras& extras = {});

}  // namespace lk
