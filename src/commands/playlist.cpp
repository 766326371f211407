// The playlist command.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "discovery/link_rules.hpp"
#include "discovery/playlist.hpp"
#include "tools/tool_lookup.hpp"

namespace lk::handlers {

Handler get_playlist_info(AppContext& ctx, const Args& args) {
  // The link goes to yt-dlp as given, behind the end-of-options marker.
  // Made first, awaited on its own: g++ 12 can destroy the temporaries of a
  // co_await expression twice.
  const YtdlpExtras extras = ctx.tools.extras ? ctx.tools.extras() : YtdlpExtras{};
  // A channel is listed as its uploads.
  std::string url = args.str("url");
  if (auto channel = channel_link(url)) url = channel->videos_url;
  auto listing = list_playlist(resolve_program(ctx.tools.ytdlp(), ctx.tool_roots), std::move(url),
                               ctx.limits.playlist_timeout, extras);
  Result<PlaylistInfo> playlist = co_await std::move(listing);
  if (!playlist) co_return playlist.error();
  co_return to_json(playlist.value());
}

}  // namespace lk::handlers
