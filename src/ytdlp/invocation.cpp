/*
 * Builds yt-dlp command lines and runs those whose output is one JSON value. A query becomes a
 * program and arguments through callbacks asked anew on each call; running that command turns
 * every failed step into one of three error texts.
 */
#include "ytdlp/invocation.hpp"

#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"

namespace lk {

namespace asio = boost::asio;

YtdlpArgs& YtdlpArgs::js_runtime(const std::optional<std::filesystem::path>& deno) {
  if (deno) {
    args_.emplace_back("--js-runtimes");
    args_.push_back("deno:" + path_text(*deno));
  }
  return *this;
}

YtdlpArgs& YtdlpArgs::extras(const YtdlpExtras& extras, bool with_cookies) {
  if (extras.proxy) add({"--proxy", *extras.proxy});
  if (with_cookies && extras.cookies_browser) add({"--cookies-from-browser", *extras.cookies_browser});
  return *this;
}

// Moves the list out, so a builder serves one command line and must not be reused afterwards.
std::vector<std::string> YtdlpArgs::link_last(std::string_view link) {
  args_.emplace_back(END_OF_OPTIONS);
  args_.emplace_back(link);
  return std::move(args_);
}

// Unset callbacks are tolerated: the program falls back to the bare name, with no extras or deno.
// The program is chosen first because the deno lookup takes its path.
YtDlpCommand ytdlp_json_command(const YtdlpJsonQuery& query, const YtdlpLookup& lookup) {
  YtDlpCommand cmd;
  cmd.program = lookup.ytdlp ? lookup.ytdlp() : std::string("yt-dlp");
  std::optional<std::filesystem::path> deno;
  if (query.js_runtime && lookup.deno) deno = lookup.deno(cmd.program);
  const YtdlpExtras extras = lookup.extras ? lookup.extras() : YtdlpExtras{};
  cmd.args = YtdlpArgs().add_all(query.args).extras(extras).js_runtime(deno).link_last(query.url);
  return cmd;
}

asio::awaitable<Result<json>> run_ytdlp_json_command(YtDlpCommand command) {
  // A bare name is looked up in PATH, as a shell would.
  std::filesystem::path program = command.program;
  // Any slash, as in "./yt-dlp", marks a path that is used as given.
  if (command.program.find('/') == std::string::npos) {
    auto found = find_in_path(command.program);
    if (!found) co_return make_error(std::string(YTDLP_EXEC_ERROR));
    program = *found;
  }
  auto run = co_await run_process(program, std::move(command.args));
  if (!run) co_return make_error(std::string(YTDLP_EXEC_ERROR));
  if (!run->success()) co_return make_error(std::string(YTDLP_FAILED_PREFIX) + lossy_utf8(run->err));
  auto value = parse_json(lossy_utf8(run->out));
  if (!value) co_return make_error(std::string(YTDLP_PARSE_ERROR));
  co_return std::move(*value);
}

// Both parameters are taken by value, so they live in the coroutine frame and outlast the caller's
// own objects.
asio::awaitable<Result<json>> run_ytdlp_json(YtdlpJsonQuery query, YtdlpLookup lookup) {
  co_return co_await run_ytdlp_json_command(ytdlp_json_command(query, lookup));
}

}  // namespace lk
