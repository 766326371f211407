#include "discovery/search.hpp"

#include "core/process.hpp"
#include "core/utf8.hpp"

namespace lk {

namespace asio = boost::asio;

std::optional<std::string> search_cookie_browser(const json& settings) {
  if (!json_bool(settings, "useBrowserCookiesForSearch", false)) return std::nullopt;
  const std::string wanted = json_str(settings, "searchCookiesBrowser");
  for (std::string_view name : {"edge", "brave", "safari", "firefox"}) {
    if (wanted == name) return wanted;
  }
  return std::string("chrome");
}

std::vector<std::string> ytdlp_search_args(std::string_view query, std::uint64_t count,
                                           const std::optional<std::string>& cookie_browser) {
  std::vector<std::string> args = {"--ignore-config", "--dump-json", "--flat-playlist", "--no-warnings",
                                   "--quiet",         "--encoding",  "utf-8"};
  std::string term = "ytsearch" + std::to_string(count) + ":";
  term.append(query);
  args.push_back(std::move(term));
  if (cookie_browser) {
    args.emplace_back("--cookies-from-browser");
    args.push_back(*cookie_browser);
  }
  return args;
}

asio::awaitable<Result<std::vector<SearchResult>>> search_with_ytdlp(std::filesystem::path ytdlp,
                                                                    std::string query, std::uint64_t count,
                                                                    std::optional<std::string> cookie_browser) {
  auto run = co_await run_process(ytdlp, ytdlp_search_args(query, count, cookie_browser));
  if (!run) co_return make_error("Failed to execute yt-dlp: " + run.error().message());
  if (!run->success() && cookie_browser) {
    // The browser's cookies may be unreadable (browser not installed, store
    // locked): try once more without them.
    run = co_await run_process(ytdlp, ytdlp_search_args(query, count, std::nullopt));
    if (!run) co_return make_error("Failed to execute yt-dlp: " + run.error().message());
  }
  if (!run->success()) co_return make_error("yt-dlp search failed: " + lossy_utf8(run->err));

  auto results = parse_ytdlp_search_output(run->out);
  if (results.empty()) co_return make_error("No search results found");
  co_return results;
}

}  // namespace lk
