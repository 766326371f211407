#include "discovery/video_queries.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "discovery/link_rules.hpp"

namespace lk {

namespace asio = boost::asio;

namespace {

struct OembedAnswer {
  std::string title, author_name, thumbnail_url;
};

// The three members read from the answer; each must be text.
Result<OembedAnswer> read_oembed(std::string_view body) {
  auto doc = parse_json(body);
  if (!doc) return make_error("the answer is not valid JSON");
  if (!doc->is_object()) return make_error("expected a JSON object, got " + std::string(doc->type_name()));
  OembedAnswer a;
  for (auto [key, into] : {std::pair{"title", &a.title}, std::pair{"author_name", &a.author_name},
                           std::pair{"thumbnail_url", &a.thumbnail_url}}) {
    const json* m = json_member(*doc, key);
    if (m == nullptr) return make_error(std::string("missing field `") + key + "`");
    if (!m->is_string()) {
      return make_error(std::string("invalid type for field `") + key + "`: expected a string, got " + m->type_name());
    }
    *into = m->get<std::string>();
  }
  return a;
}

std::string status_error_text(const http::Response& r, const std::string& url) {
  const char* kind = r.status < 500 ? "client error" : "server error";
  return "HTTP status " + std::string(kind) + " (" + r.status_line() + ") for url (" + url + ")";
}

// Runs on the blocking pool. A named coroutine that owns its request, rather
// than a capturing lambda: g++ 12 mishandles the lifetime of lambda
// temporaries inside co_await expressions.
asio::awaitable<std::optional<Result<http::Response>>> fetch_on_pool(http::Request req) {
  co_return http::fetch(req);
}

// What the answer (or the failure to get one) means for the caller.
Result<VideoInfo> quick_info_from(const Result<http::Response>& resp, const std::string& id) {
  if (!resp) return make_error("Quick metadata request failed: " + resp.error().message());
  if (resp->status >= 400 && resp->status <= 599) {
    return make_error("Quick metadata HTTP error: " + status_error_text(resp.value(), resp.value().final_url));
  }
  auto answer = read_oembed(resp->text());
  if (!answer) return make_error("Failed to parse quick metadata: " + answer.error().message());
  VideoInfo v;
  v.id = id;
  v.title = std::move(answer->title);
  v.url = watch_url(id);
  v.webpage_url = v.url;
  v.thumbnail = std::move(answer->thumbnail_url);
  v.uploader = std::move(answer->author_name);
  return v;
}

}  // namespace

asio::awaitable<Result<VideoInfo>> get_quick_video_info(asio::thread_pool& pool, OembedSource source,
                                                        std::string url) {
  const std::optional<std::string> id = extract_video_id(url);
  if (!id) co_return make_error(std::string(NOT_A_VIDEO_URL_ERROR));

  // The client's one fallible setting is the extra CA bundle of tests.
  if (source.ca_file && !source.ca_file->empty()) {
    auto ca = read_file(*source.ca_file);
    if (!ca) co_return make_error("Failed to build HTTP client: " + ca.error().message());
  }

  http::Request req;
  req.url = source.base_url + "/oembed";
  req.query = {{"url", url}, {"format", "json"}};
  req.user_agent = std::string(BROWSER_USER_AGENT);
  req.total_timeout = source.timeout;
  req.ca_file = source.ca_file;
  req.proxy = source.proxy;
  // A plain blocking request on the pool: it is short (3 seconds at most).
  auto pool_ex = pool.get_executor();
  auto fetch = fetch_on_pool(std::move(req));
  std::optional<Result<http::Response>> resp = co_await asio::co_spawn(pool_ex, std::move(fetch), asio::use_awaitable);
  co_return quick_info_from(*resp, *id);
}

YtdlpJsonQuery video_info_query(std::string url) {
  return YtdlpJsonQuery{{"--dump-json", "--no-playlist"}, true, std::move(url)};
}


asio::awaitable<Result<VideoInfo>> get_video_info(std::string url, YtdlpLookup lookup) {
  auto value = co_await run_ytdlp_json(video_info_query(std::move(url)), std::move(lookup));
  if (!value) co_return make_error("Failed to get video info: " + value.error().message());
  co_return video_info_from_ytdlp(*value);
}

// yt-dlp has no option that prints the format list alone as JSON ("-F" prints
// a text table): the list is read from the same answer as the information.
asio::awaitable<Result<std::vector<VideoFormat>>> get_available_formats(std::string url, YtdlpLookup lookup) {
  auto value = co_await run_ytdlp_json(video_info_query(std::move(url)), std::move(lookup));
  if (!value) co_return make_error("Failed to get formats: " + value.error().message());
  co_return parse_formats(*value);
}

}  // namespace lk
