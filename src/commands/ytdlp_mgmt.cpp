// The tool commands: ensure, check and update yt-dlp; ensure deno and
// ffmpeg; the two older installers. A failure reaches the page as the
// outermost message of its error chain.
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "tools/provisioning.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

ToolEnv env_of(AppContext& ctx) { return tool_env(ctx.endpoints, ctx.runtime.blocking_pool()); }

template <class T>
CommandResult outermost(const Result<T>& r) {
  return Error(r.error().message());
}

asio::awaitable<CommandResult> ensure_ytdlp_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await ensure_ytdlp(env);
  if (!r) co_return outermost(r);
  co_return to_json(*r);
}

asio::awaitable<CommandResult> check_ytdlp_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  const bool ok = co_await check_ytdlp(env);
  co_return ojson(ok);
}

asio::awaitable<CommandResult> check_for_ytdlp_update_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await check_for_ytdlp_update(env);
  if (!r) co_return outermost(r);
  co_return to_json(*r);
}

asio::awaitable<CommandResult> apply_ytdlp_update_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await apply_ytdlp_update(env);
  if (!r) co_return outermost(r);
  ojson o;
  o["new_version"] = *r;
  co_return o;
}

asio::awaitable<CommandResult> install_ytdlp_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await install_ytdlp(env);
  if (!r) co_return outermost(r);
  co_return ojson(*r);
}

asio::awaitable<CommandResult> ensure_deno_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await ensure_deno(env);
  if (!r) co_return outermost(r);
  co_return to_json(*r);
}

asio::awaitable<CommandResult> ensure_ffmpeg_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await ensure_ffmpeg(env);
  if (!r) co_return outermost(r);
  co_return to_json(*r);
}

asio::awaitable<CommandResult> install_ffmpeg_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await install_ffmpeg(env);
  if (!r) co_return outermost(r);
  co_return ojson(*r);
}

}  // namespace

void register_tool_commands(CommandTable& table) {
  table.add({"ensure_ytdlp", {}, ensure_ytdlp_cmd});
  table.add({"check_ytdlp", {}, check_ytdlp_cmd});
  table.add({"check_for_ytdlp_update", {}, check_for_ytdlp_update_cmd});
  table.add({"apply_ytdlp_update", {}, apply_ytdlp_update_cmd});
  table.add({"install_ytdlp", {}, install_ytdlp_cmd});
  table.add({"ensure_deno", {}, ensure_deno_cmd});
  table.add({"ensure_ffmpeg", {}, ensure_ffmpeg_cmd});
  table.add({"install_ffmpeg", {}, install_ffmpeg_cmd});
}

}  // namespace lk
