// The video-information commands: a quick preview from YouTube's oEmbed
// endpoint, the full record from yt-dlp, and the format list alone.
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "discovery/video_queries.hpp"

namespace lk {
namespace {

boost::asio::awaitable<CommandResult> quick_video_info(AppContext& ctx, const Args& args) {
  OembedSource source;
  source.base_url = ctx.endpoints.youtube;
  source.ca_file = ctx.endpoints.ca_file;
  source.proxy = ctx.state.tool_settings->get().proxy;
  auto info = co_await get_quick_video_info(ctx.runtime.blocking_pool(), std::move(source), args.str("url"));
  if (!info) co_return info.error();
  co_return to_json(*info);
}

boost::asio::awaitable<CommandResult> video_info(AppContext& ctx, const Args& args) {
  auto info = co_await get_video_info(args.str("url"), ctx.tools);
  if (!info) co_return info.error();
  co_return to_json(*info);
}

boost::asio::awaitable<CommandResult> available_formats(AppContext& ctx, const Args& args) {
  auto formats = co_await get_available_formats(args.str("url"), ctx.tools);
  if (!formats) co_return formats.error();
  co_return to_json(*formats);
}

}  // namespace

void register_video_commands(CommandTable& table) {
  table.add({"get_video_info", {{"url", ArgType::String}}, video_info});
  table.add({"get_quick_video_info", {{"url", ArgType::String}}, quick_video_info});
  table.add({"get_available_formats", {{"url", ArgType::String}}, available_formats});
}

}  // namespace lk
