// A long video's chapters kept as tracks: the parts yt-dlp cut into the
// work folder become "NN - Chapter title.ext" in a folder named after the
// video, each tagged as a track of its own, and the whole file goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace lk {

struct ChapterJob {
  std::filesystem::path output_folder;  // where the whole file went (proven by the caller)
  std::string stem;                     // the whole file's name without its extension
  std::string ext;                      // "mp3", "m4a", "opus"
  std::filesystem::path whole_file;     // the file yt-dlp finished
  std::string folder_name;              // the chapters' folder: one cleaned name
  bool tag = true;                      // write title, album and track into each part
  std::optional<std::filesystem::path> ffmpeg;
};

struct ChapterTracks {
  std::filesystem::path folder;
  std::vector<std::string> files;  // in chapter order
};

// The chapters' folder for a video titled `title`: the title cleaned as for
// a file name, else `fallback` (itself one plain name).
std::string chapter_folder_name(const std::string& title, const std::string& fallback);

// "NN - " + the chapter's cleaned title (else "Chapter N") + "." + ext, NN
// zero-padded to the width of `total` (at least two digits).
std::string chapter_file_name(int n, int total, const std::string& title, const std::string& ext);

// Nothing when the video had no chapters (the whole file stays as it is);
// else the tracks, made from the parts in the work folder. The chapters'
// folder is a folder of its own (a link of that name is never followed),
// a name already taken there gets " (2)", and the parts, the chapter record
// and the whole file are removed. An error leaves the whole file.
boost::asio::awaitable<Result<std::optional<ChapterTracks>>> make_chapter_tracks(ChapterJob job);

}  // namespace lk
