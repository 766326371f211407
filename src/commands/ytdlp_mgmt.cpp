// The tool commands: ensure, check and update yt-dlp; ensure deno and
// ffmpeg; the two older installers. A failure reaches the page as the
// outermost message of its error chain.
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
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

template <class T, ojson (*Shape)(const T&)>
CommandHandler handler(ToolOp<T> op) {
  // A plain function pointer is all the handler holds.
  return [op](AppContext& ctx, const Args&) { return run_op<T, Shape>(op, ctx); };
}

asio::awaitable<CommandResult> check_ytdlp_cmd(AppContext& ctx, const Args&) {
  const ToolEnv env = env_of(ctx);
  const bool ok = co_await check_ytdlp(env);
  co_return ojson(ok);
}

}  // namespace

void register_tool_commands(CommandTable& table) {
  table.add({"ensure_ytdlp", {}, handler<ToolRecord, record>(ensure_ytdlp)});
  table.add({"check_ytdlp", {}, check_ytdlp_cmd});
  table.add({"check_for_ytdlp_update", {}, handler<UpdateCheck, update_check>(check_for_ytdlp_update)});
  table.add({"apply_ytdlp_update", {}, handler<std::string, new_version>(apply_ytdlp_update)});
  table.add({"install_ytdlp", {}, handler<std::string, text>(install_ytdlp)});
  table.add({"ensure_deno", {}, handler<ToolRecord, record>(ensure_deno)});
  table.add({"ensure_ffmpeg", {}, handler<ToolRecord, record>(ensure_ffmpeg)});
  table.add({"install_ffmpeg", {}, handler<bool, boolean>(install_ffmpeg)});
}

}  // namespace lk
