// The tool commands: ensure, check and update yt-dlp; ensure deno and
// ffmpeg; the two older installers. A failure reaches the page as the
// outermost message of its error chain.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "tools/provisioning.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

ToolEnv env_of(AppContext& ctx) {
  return tool_env(ctx.endpoints, ctx.tool_roots, ctx.runtime.blocking_pool(), ctx.state.tool_settings->get());
}

template <class T>
using ToolOp = asio::awaitable<Result<T>> (*)(const ToolEnv&);

// Runs a provisioning operation with the application's tool environment and
// shapes its value for the wire; an error is reduced to its outermost text.
template <class T, ojson (*Shape)(const T&)>
asio::awaitable<CommandResult> run_op(ToolOp<T> op, AppContext& ctx) {
  const ToolEnv env = env_of(ctx);
  auto r = co_await op(env);
  if (!r) co_return Error(r.error().message());
  co_return Shape(r.value());
}

ojson record(const ToolRecord& r) { return to_json(r); }
ojson update_check(const UpdateCheck& c) { return to_json(c); }
ojson new_version(const std::string& v) { return ojson{{"new_version", v}}; }
ojson text(const std::string& s) { return ojson(s); }
ojson boolean(const bool& b) { return ojson(b); }

}  // namespace

namespace handlers {

Handler check_ytdlp(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  const bool ok = co_await lk::check_ytdlp(env);
  co_return ojson(ok);
}

Handler ensure_ytdlp(AppContext& ctx, const Args&) { return run_op<ToolRecord, record>(lk::ensure_ytdlp, ctx); }
Handler check_for_ytdlp_update(AppContext& ctx, const Args&) {
  return run_op<UpdateCheck, update_check>(lk::check_for_ytdlp_update, ctx);
}
Handler apply_ytdlp_update(AppContext& ctx, const Args&) {
  return run_op<std::string, new_version>(lk::apply_ytdlp_update, ctx);
}
Handler install_ytdlp(AppContext& ctx, const Args&) { return run_op<std::string, text>(lk::install_ytdlp, ctx); }
Handler ensure_deno(AppContext& ctx, const Args&) { return run_op<ToolRecord, record>(lk::ensure_deno, ctx); }
Handler ensure_ffmpeg(AppContext& ctx, const Args&) { return run_op<ToolRecord, record>(lk::ensure_ffmpeg, ctx); }
Handler install_ffmpeg(AppContext& ctx, const Args&) { return run_op<bool, boolean>(lk::install_ffmpeg, ctx); }

}  // namespace handlers

}  // namespace lk
