#include "discovery/search.hpp"

#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/events.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "discovery/search_page.hpp"
#include "discovery/user_agent.hpp"

namespace lk {

namespace asio = boost::asio;

namespace {

http::Request results_page_request(const ResultsPageSource& source, std::string query) {
  http::Request request;
  request.url = source.base_url + "/results";
  request.query.emplace_back("search_query", std::move(query));
  request.headers.emplace_back("accept-language", "en-US,en;q=0.9");
  request.user_agent = std::string(BROWSER_USER_AGENT);
  request.total_timeout = source.timeout;
  request.ca_file = source.ca_file;
  request.proxy = source.proxy;
  return request;
}

Result<std::vector<SearchResult>> results_from_response(const Result<http::Response>& response, std::uint64_t count) {
  if (!response) return make_error("YouTube search page request failed: " + response.error().message());
  if (response->status >= 400 && response->status <= 599) {
    return make_error("YouTube search page HTTP error: " + response->status_line());
  }
  if (response->body_error) return make_error("Failed to read YouTube search page: " + *response->body_error);
  const std::string page = response->text();
  // The walk takes a size_t; a count past it can never be reached anyway.
  const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX));
  return parse_results_page(page, limit, local_today());
}

struct PageFetch {
  asio::thread_pool* pool = nullptr;
  std::shared_ptr<const http::Request> request;
  std::shared_ptr<std::optional<Result<http::Response>>> response;
};

// The diagnostic line and the event that tell why the slow search runs.
void announce_fallback(const SearchServices& services, const Result<std::vector<SearchResult>>& page) {
  std::string_view reason;
  if (!page) {
    log_line("", "YouTube page search failed; falling back to yt-dlp: " + page.error().message());
    reason = kFallbackReasonFailed;
  } else {
    log_line("", "YouTube page search returned no results; falling back to yt-dlp");
    reason = kFallbackReasonEmpty;
  }
  if (services.events) services.events->emit(event_name::search_fallback, search_fallback_payload(reason));
}

}  // namespace

ojson search_fallback_payload(std::string_view reason) {
  ojson j = ojson::object();
  j["reason"] = reason;
  return j;
}


// The coroutines here only await: the request is built and the answer read
// by plain functions, every awaited call is made in a statement of its own,
// and every local that lives across a suspension sits at function scope.
// g++ 12 can destroy temporaries of a co_await expression, the backing
// array of an initializer list, or a nested block's locals twice.
asio::awaitable<Result<std::vector<SearchResult>>> search_results_page(asio::thread_pool& pool,
                                                                      ResultsPageSource source, std::string query,
                                                                      std::uint64_t count) {
  // The request is a plain blocking one on the pool, bounded by its time-out.
  // The pool's side holds shared references to what it uses, so the task
  // may end at any moment; the initiation itself captures only a pointer to
  // this frame, as the temporaries of the co_await expression may be
  // destroyed twice.
  PageFetch job;
  job.pool = &pool;
  job.request = std::make_shared<const http::Request>(results_page_request(source, std::move(query)));
  job.response = std::make_shared<std::optional<Result<http::Response>>>();
  PageFetch* jp = &job;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [jp](auto handler) {
        asio::post(*jp->pool, [request = jp->request, response = jp->response,
                               handler = std::move(handler)]() mutable {
          response->emplace(http::fetch_partial(*request));
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler)]() mutable { std::move(handler)(); });
        });
      },
      asio::use_awaitable);
  Result<std::vector<SearchResult>> results = results_from_response(**job.response, count);
  co_return results;
}

asio::awaitable<Result<std::vector<SearchResult>>> search_youtube(SearchServices services, std::string query,
                                                                 std::optional<std::uint64_t> limit) {
  const std::uint64_t count = limit.value_or(kDefaultSearchCount);

  auto reading = search_results_page(*services.pool, services.page, query, count);
  Result<std::vector<SearchResult>> page = co_await std::move(reading);
  if (page && !page->empty()) co_return page;
  announce_fallback(services, page);

  auto searching = search_with_ytdlp(services.ytdlp(), std::move(query), count, services.cookie_browser,
                                     services.page.proxy);
  Result<std::vector<SearchResult>> results = co_await std::move(searching);
  co_return results;
}

}  // namespace lk
