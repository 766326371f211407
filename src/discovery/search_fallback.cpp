#include "discovery/search.hpp"

#include "core/process.hpp"
#include "core/utf8.hpp"
#include "settings/tool_settings.hpp"
#include "ytdlp/invocation.hpp"

namespace lk {

namespace asio = boost::asio;

std::optional<std::string> search_cookie_browser(const json& settings) {
  if (!json_bool(settings, "useBrowserCookiesForSearch", false)) return std::nullopt;
  return cookie_browser_name(settings);
}

std::vector<std::string> ytdlp_search_args(std::string_view query, std::uint64_t count,
                                           const std::optional<std::string>& cookie_browser,
                                           const std::optional<std::string>& proxy) {
  // No JS runtime for a search; the search term is not a link.
  YtdlpArgs args;
  args.add({"--dump-json", "--flat-playlist", "--no-warnings", "--quiet", "--encoding", "utf-8"});
  args.extras(YtdlpExtras{proxy, std::nullopt});
  std::string term = "ytsearch" + std::to_string(count) + ":";
  term.append(query);
  args.add({term});
  if (cookie_browser) args.add({"--cookies-from-browser", *cookie_browser});
  return args.done();
}

namespace {

Result<std::vector<SearchResult>> results_from_run(const Result<ProcessOutput>& run) {
  if (!run) return make_error("Failed to execute yt-dlp: " + run.error().message());
  if (!run->success()) return make_error("yt-dlp search failed: " + lossy_utf8(run->err));
  auto results = parse_ytdlp_search_output(run->out);
  if (results.empty()) return make_error("No search results found");
  return results;
}

}  // namespace

// Only awaits: the arguments are built and the output read by plain
// functions, each awaited call is made in a statement of its own and every
// local that lives across a suspension sits at function scope (g++ 12 can
// destroy temporaries of a co_await expression, or a nested block's locals,
// twice).
asio::awaitable<Result<std::vector<SearchResult>>> search_with_ytdlp(std::filesystem::path ytdlp,
                                                                    std::string query, std::uint64_t count,
                                                                    std::optional<std::string> cookie_browser,
                                                                    std::optional<std::string> proxy) {
  auto first = run_process(ytdlp, ytdlp_search_args(query, count, cookie_browser, proxy));
  Result<ProcessOutput> run = co_await std::move(first);
  // The browser's cookies may be unreadable (browser not installed, store
  // locked): a run with cookies that started but failed is tried once more
  // without them.
  const bool retry = run.ok() && !run->success() && cookie_browser.has_value();
  auto second = run_process(ytdlp, ytdlp_search_args(query, count, std::nullopt, proxy));
  if (retry) run = co_await std::move(second);
  Result<std::vector<SearchResult>> results = results_from_run(run);
  co_return results;
}

}  // namespace lk
