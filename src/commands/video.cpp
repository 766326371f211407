// The video-information commands: a quick preview from YouTube's oEmbed
// endpoint, the full record from yt-dlp, and the format list alone.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "discovery/video_queries.hpp"

namespace lk::handlers {

Handler get_quick_video_info(AppContext& ctx, const Args& args) {
  OembedSource source;
  source.base_url = ctx.endpoints.youtube;
  source.ca_file = ctx.endpoints.ca_file;
  source.proxy = ctx.state.tool_settings->get().proxy;
  auto info = co_await lk::get_quick_video_info(ctx.runtime.blocking_pool(), std::move(source), args.str("url"));
  if (!info) co_return info.error();
  co_return to_json(*info);
}

Handler get_video_info(AppContext& ctx, const Args& args) {
  auto info = co_await lk::get_video_info(args.str("url"), ctx.tools);
  if (!info) co_return info.error();
  co_return to_json(*info);
}

Handler get_available_formats(AppContext& ctx, const Args& args) {
  auto formats = co_await lk::get_available_formats(args.str("url"), ctx.tools);
  if (!formats) co_return formats.error();
  co_return to_json(*formats);
}

}  // namespace lk::handlers
