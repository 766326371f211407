/*
 * Runs yt-dlp on a playlist link and turns what it prints into a PlaylistInfo. list_playlist
 * builds the arguments, awaits the process and hands the outcome to playlist_from_run, which sorts
 * out the failures before the output is parsed. The parser keeps no state between calls, so it can
 * be used on captured bytes without a process. The JSON form is made separately, from a finished
 * PlaylistInfo.
 */
#include "discovery/playlist.hpp"

#include <limits>

#include "core/process.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "discovery/video_info.hpp"
#include "tools/tool_lookup.hpp"
#include "ytdlp/invocation.hpp"
#include "ytdlp/line_reader.hpp"

namespace lk {

namespace asio = boost::asio;

ojson to_json(const PlaylistInfo& playlist) {
  ojson j = ojson::object();
  j["id"] = playlist.id;
  j["title"] = playlist.title;
  j["uploader"] = playlist.uploader;
  j["thumbnail"] = json_or_null(playlist.thumbnail);
  ojson entries = ojson::array();
  for (const auto& e : playlist.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  // The wire type is a 32-bit count; a listing never comes near it.
  j["playlistCount"] = static_cast<std::uint32_t>(
      std::min<std::size_t>(playlist.entries.size(), std::numeric_limits<std::uint32_t>::max()));
  return j;
}

Result<PlaylistInfo> parse_playlist_listing(std::string_view stdout_bytes) {
  PlaylistInfo playlist;
  LineSplitter lines;
  // The whole output is fed at once; next() then yields the lines and finish() whatever remains,
  // so a last line without a line feed still counts.
  lines.feed(lossy_utf8(stdout_bytes));
  auto take = [&](const std::string& line) {
    auto parsed = parse_json(line);
    if (!parsed) return;
    // Each line that parses adds an entry below, so the list is empty only for the first of them.
    // Pushing the entry before this test would lose the playlist's own fields.
    if (playlist.entries.empty()) {
      const json& first = *parsed;
      if (auto t = json_opt_str(first, "playlist_title")) playlist.title = *t;
      if (auto u = json_opt_str(first, "playlist_uploader")) {
        // The channel name is used only when there is no uploader; with neither, the default
        // "Unknown" stays.
        playlist.uploader = *u;
      } else if (auto c = json_opt_str(first, "playlist_channel")) {
        playlist.uploader = *c;
      }
      if (auto id = json_opt_str(first, "playlist_id")) playlist.id = *id;
      const json* thumbs = json_member(first, "thumbnails");
      if (thumbs != nullptr && thumbs->is_array() && !thumbs->empty()) {
        playlist.thumbnail = json_opt_str(thumbs->front(), "url");
      }
    }
    playlist.entries.push_back(video_info_from_ytdlp(*parsed, InfoKind::PlaylistEntry));
  };
  while (auto line = lines.next()) take(*line);
  if (auto last = lines.finish()) take(*last);
  if (playlist.entries.empty()) return make_error(std::string(kPlaylistEmptyError));
  return playlist;
}

std::vector<std::string> playlist_listing_args(std::string_view url, const YtdlpExtras& extras,
                                               std::optional<std::uint32_t> first) {
  YtdlpArgs args;
  args.add({"--dump-json", "--flat-playlist"});
  // Without `first` the option is left out and the listing has no upper bound.
  if (first) args.add({"--playlist-end", std::to_string(*first)});
  return args.extras(extras).link_last(url);
}

namespace {

Result<PlaylistInfo> playlist_from_run(const Result<ProcessOutput>& run) {
  if (!run) return make_error("Failed to execute yt-dlp: " + run.error().message());
  // The time-out is tested before the exit state, so a process killed at its limit gets the
  // time-out text and not "yt-dlp failed".
  if (run->timed_out) return make_error(std::string(kPlaylistTimeoutError));
  if (!run->success()) return make_error("yt-dlp failed: " + lossy_utf8(run->err));
  return parse_playlist_listing(run->out);
}

}  // namespace

// Only awaits; see search_with_ytdlp for why the work sits in plain
// functions around one awaited statement.
asio::awaitable<Result<PlaylistInfo>> list_playlist(std::filesystem::path ytdlp, std::string url,
                                                    std::chrono::milliseconds limit, YtdlpExtras extras,
                                                    std::optional<std::uint32_t> first) {
  // The limit runs on the monotonic clock from the moment the process has
  // started; passing it, or abandoning this task, kills the process.
  ProcessOptions options;
  options.timeout = limit;
  auto listing = run_process(ytdlp, playlist_listing_args(url, extras, first), options);
  Result<ProcessOutput> run = co_await std::move(listing);
  Result<PlaylistInfo> playlist = playlist_from_run(run);
  co_return playlist;
}

}  // namespace lk
