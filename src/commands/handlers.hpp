// The command handlers, each defined with its group (download.cpp,
// settings.cpp, tools.cpp, video.cpp, search.cpp, playlist.cpp) and listed
// in the one table of command_list.cpp.
#pragma once

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "commands/table.hpp"

namespace lk::handlers {

using Handler = boost::asio::awaitable<CommandResult>;

// Downloads.
Handler start_download(AppContext& ctx, const Args& args);
// Many downloads in one call: {downloads: [start_download's arguments, ...]}
// answers {accepted: [id, ...], refused: [{downloadId, error}, ...]}.
inline constexpr std::size_t kMaxBatchStarts = 1000;
Handler start_downloads(AppContext& ctx, const Args& args);
Handler cancel_download(AppContext& ctx, const Args& args);
Handler get_downloads(AppContext& ctx, const Args& args);
Handler resume_download(AppContext& ctx, const Args& args);
Handler remove_download(AppContext& ctx, const Args& args);

// Watched playlists and channels.
Handler add_subscription(AppContext& ctx, const Args& args);
Handler list_subscriptions(AppContext& ctx, const Args& args);
Handler update_subscription(AppContext& ctx, const Args& args);
Handler remove_subscription(AppContext& ctx, const Args& args);
Handler check_subscriptions(AppContext& ctx, const Args& args);

// Settings and folders.
Handler load_settings(AppContext& ctx, const Args& args);
Handler save_settings(AppContext& ctx, const Args& args);
Handler select_folder(AppContext& ctx, const Args& args);
Handler open_folder(AppContext& ctx, const Args& args);
Handler open_file(AppContext& ctx, const Args& args);
Handler list_folders(AppContext& ctx, const Args& args);

// Tools.
Handler ensure_ytdlp(AppContext& ctx, const Args& args);
Handler check_ytdlp(AppContext& ctx, const Args& args);
Handler check_for_ytdlp_update(AppContext& ctx, const Args& args);
Handler apply_ytdlp_update(AppContext& ctx, const Args& args);
Handler install_ytdlp(AppContext& ctx, const Args& args);
Handler ensure_deno(AppContext& ctx, const Args& args);
Handler ensure_ffmpeg(AppContext& ctx, const Args& args);
Handler install_ffmpeg(AppContext& ctx, const Args& args);

// Videos, search, playlists.
Handler get_video_info(AppContext& ctx, const Args& args);
Handler get_quick_video_info(AppContext& ctx, const Args& args);
Handler get_available_formats(AppContext& ctx, const Args& args);
Handler search_youtube(AppContext& ctx, const Args& args);
Handler get_playlist_info(AppContext& ctx, const Args& args);

}  // namespace lk::handlers
