// What the manager keeps for each download: the record the page sees, and
// everything needed to run it again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/child_registry.hpp"
#include "downloads/download_index.hpp"
#include "downloads/download_record.hpp"
#include "downloads/playlist_folder.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk {

// What start_download was asked for.
struct StartRequest {
  std::string id;
  std::string url;
  std::string format;
  std::string quality;
  std::string output_path;
  std::optional<std::string> title;
  bool embed_thumbnail = false;
  std::string audio_quality = "320cbr";
  bool embed_metadata = true;
  // Music: the tags the user set (over what yt-dlp and the title give), and
  // whether an embedded cover is made square. Kept with the download, so a
  // resumed one finishes the way it was asked for.
  TrackTags tags;
  bool square_cover = false;
  // A playlist kept as an album: the download goes into the playlist's
  // folder inside `output_path` (which is then that folder) as "NN - Title".
  std::optional<PlaylistPlace> playlist;
  // An audio download of a video with chapters kept as one track a chapter,
  // in a folder named after the video inside `output_path`.
  bool split_chapters = false;
};

struct DownloadEntry {
  DownloadRecord record;
  StartRequest request;  // with the title it was given or fetched
  std::string stem;      // the reserved output name, without its extension
  std::optional<std::string> video_id;
  // The run that owns the record (each start or resume is a new run); 0 for
  // none since start-up.
  std::uint64_t run = 0;
  std::optional<ChildMark> child;
  // Holds the output name while the download can still run (pending,
  // running, paused, failed or cancelled); shared with its running task.
  std::shared_ptr<FileNameReservation> reservation;
};

using DownloadTable = std::unordered_map<std::string, DownloadEntry>;

}  // namespace lk
