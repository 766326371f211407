// Text search: YouTube's own results page first (one request, one parse),
// yt-dlp's much slower search when that fails or finds nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/json_util.hpp"
#include "core/result.hpp"
#include "discovery/search_result.hpp"

namespace lk {

class EventSink;

inline constexpr std::uint64_t kDefaultSearchCount = 10;
inline constexpr std::chrono::seconds kSearchPageTimeout{8};

inline constexpr std::string_view kFallbackReasonFailed =
    "Fast search unavailable \u2014 using slower yt-dlp (this can take 10-25s)\u2026";
inline constexpr std::string_view kFallbackReasonEmpty = "Fast search returned nothing \u2014 using slower yt-dlp\u2026";

// The event that tells the page the slow search runs, and why.
namespace event_name {
inline constexpr std::string_view search_fallback = "search_fallback";
}  // namespace event_name
ojson search_fallback_payload(std::string_view reason);

// The browser whose cookies the yt-dlp search uses, from the settings:
// nothing unless "useBrowserCookiesForSearch" is true; then
// "searchCookiesBrowser" when it is exactly one of "edge", "brave", "safari"
// or "firefox", else "chrome".
std::optional<std::string> search_cookie_browser(const json& settings);

// yt-dlp's arguments for a search of `count` results, the cookie pair last.
// A proxy goes before the search term.
std::vector<std::string> ytdlp_search_args(std::string_view query, std::uint64_t count,
                                           const std::optional<std::string>& cookie_browser,
                                           const std::optional<std::string>& proxy = std::nullopt);

// Where the fast path sends its request.
struct ResultsPageSource {
  std::string base_url;                 // scheme and host, "/results" is appended
  std::optional<std::string> ca_file;   // extra CA bundle (tests)
  std::chrono::milliseconds timeout = kSearchPageTimeout;
  std::optional<std::string> proxy;     // the user's proxy, when set
};

// The fast path: GET the results page and read up to `count` results from
// it. An error means the page could not be had or read.
boost::asio::awaitable<Result<std::vector<SearchResult>>> search_results_page(boost::asio::thread_pool& pool,
                                                                             ResultsPageSource source,
                                                                             std::string query,
                                                                             std::uint64_t count);

// The slow path: yt-dlp's search, retried once without cookies when a run
// with cookies fails. Errors: "Failed to execute yt-dlp: " + the system's
// text, "yt-dlp search failed: " + yt-dlp's standard error, "No search
// results found".
boost::asio::awaitable<Result<std::vector<SearchResult>>> search_with_ytdlp(
    std::filesystem::path ytdlp, std::string query, std::uint64_t count, std::optional<std::string> cookie_browser,
    std::optional<std::string> proxy = std::nullopt);

// What the whole search needs of the program.
struct SearchServices {
  boost::asio::thread_pool* pool = nullptr;  // for the page request
  ResultsPageSource page;                    // its proxy serves yt-dlp too
  // The yt-dlp to run when the page fails (found when it is needed).
  std::function<std::filesystem::path()> ytdlp;
  // The browser whose cookies the yt-dlp search uses (search_cookie_browser).
  std::optional<std::string> cookie_browser;
  std::shared_ptr<EventSink> events;  // told of the fallback; may be null
};

// The whole search as the command runs it: fast path, then (after the
// diagnostic line and the search_fallback event) the yt-dlp search.
boost::asio::awaitable<Result<std::vector<SearchResult>>> search_youtube(SearchServices services, std::string query,
                                                                        std::optional<std::uint64_t> limit);

}  // namespace lk
