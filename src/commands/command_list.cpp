#include "commands/command_list.hpp"

#include "commands/handlers.hpp"
#include "commands/shell.hpp"
#include "discovery/search.hpp"
#include "downloads/download_events.hpp"
#include "downloads/subscriptions.hpp"

namespace lk {

const CommandTable& command_table() {
  using enum ArgType;
  static const CommandTable table = [] {
    CommandTable t;
    // Downloads.
    t.add({"start_download",
           {{"downloadId", String},
            {"url", String},
            {"format", String},
            {"quality", String},
            {"outputPath", String},
            {"title", String, true},
            {"embedThumbnail", Bool, true},
            {"audioQuality", String, true},
            {"embedMetadata", Bool, true},
            // Music: the tags the user set, the square cover (default: the
            // "squareCover" setting, else on) and the playlist kept as an
            // album. Not paths: a browser of a server may give them; tag
            // text only ever reaches yt-dlp as literal text (see
            // metadata_args), and a playlist's title becomes one folder
            // name only through the title cleaning (playlist_folder_name).
            {"tags", Any, true},
            {"squareCover", Bool, true},
            {"playlist", Any, true},
            // A long video's chapters as tracks of their own; not a path.
            {"splitChapters", Bool, true}},
           handlers::start_download});
    // Each item of `downloads` is checked against start_download's arguments;
    // on a server every item's folder is proven as a single start's is.
    t.add({"start_downloads", {{"downloads", Any}}, handlers::start_downloads});
    t.add({"cancel_download", {{"downloadId", String}}, handlers::cancel_download});
    t.add({"get_downloads", {}, handlers::get_downloads});
    t.add({"resume_download", {{"downloadId", String}}, handlers::resume_download});
    t.add({"remove_download", {{"downloadId", String}, {"deleteFiles", Bool, true}}, handlers::remove_download});
    // Watched playlists and channels: a browser of a server may use them
    // all. A folder is proven inside the served folder when it is given and
    // again before each check queues downloads; a title filter is a bounded
    // pattern matched here and never handed to yt-dlp.
    t.add({"add_subscription",
           {{"url", String},
            {"format", String},
            {"quality", String},
            {"outputPath", String},
            {"audioQuality", String, true},
            {"onlyNew", Bool, true},
            {"titleFilter", String, true},
            {"embedThumbnail", Bool, true},
            {"embedMetadata", Bool, true},
            {"squareCover", Bool, true}},
           handlers::add_subscription});
    t.add({"list_subscriptions", {}, handlers::list_subscriptions});
    t.add({"update_subscription",
           {{"id", String},
            {"format", String, true},
            {"quality", String, true},
            {"audioQuality", String, true},
            {"outputPath", String, true},
            {"titleFilter", String, true},
            {"embedThumbnail", Bool, true},
            {"embedMetadata", Bool, true},
            {"squareCover", Bool, true},
            {"paused", Bool, true}},
           handlers::update_subscription});
    t.add({"remove_subscription", {{"id", String}}, handlers::remove_subscription});
    t.add({"check_subscriptions", {{"id", String, true}}, handlers::check_subscriptions});
    // Settings and folders.
    t.add({"load_settings", {}, handlers::load_settings});
    t.add({"save_settings", {{"settings", Any}}, handlers::save_settings});
    t.add({"select_folder", {}, handlers::select_folder});
    t.add({"open_folder", {{"path", String}}, handlers::open_folder});
    t.add({"open_file", {{"path", String}}, handlers::open_file});
    t.add({"list_folders", {{"path", String, true}}, handlers::list_folders});
    // Tools.
    t.add({"ensure_ytdlp", {}, handlers::ensure_ytdlp});
    t.add({"check_ytdlp", {}, handlers::check_ytdlp});
    t.add({"check_for_ytdlp_update", {}, handlers::check_for_ytdlp_update});
    t.add({"apply_ytdlp_update", {}, handlers::apply_ytdlp_update});
    t.add({"install_ytdlp", {}, handlers::install_ytdlp});
    t.add({"ensure_deno", {}, handlers::ensure_deno});
    t.add({"ensure_ffmpeg", {}, handlers::ensure_ffmpeg});
    t.add({"install_ffmpeg", {}, handlers::install_ffmpeg});
    // Videos, search, playlists.
    t.add({"get_video_info", {{"url", String}}, handlers::get_video_info});
    t.add({"get_quick_video_info", {{"url", String}}, handlers::get_quick_video_info});
    t.add({"get_available_formats", {{"url", String}}, handlers::get_available_formats});
    t.add({"search_youtube", {{"query", String}, {"limit", UInt, true}}, handlers::search_youtube});
    t.add({"get_playlist_info", {{"url", String}}, handlers::get_playlist_info});
    return t;
  }();
  return table;
}

std::vector<std::string_view> event_names() {
  std::vector<std::string_view> names(kDownloadEvents.begin(), kDownloadEvents.end());
  names.push_back(event_name::search_fallback);
  names.push_back(event_name::subscription_checked);
  names.push_back(kNotificationEvent);
  names.push_back(kFocusEvent);
  return names;
}

}  // namespace lk
