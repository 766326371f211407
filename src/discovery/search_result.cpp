/*
 * Turns the text of a yt-dlp search listing into records, and records into JSON for the page. The
 * whole output is made valid UTF-8 and fed to a line splitter, and each line that parses becomes
 * one record through search_result_from_ytdlp. That step also fills gaps from second-choice
 * members, so the JSON writers only copy fields and put null for what is still absent.
 */
#include "discovery/search_result.hpp"

#include <limits>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"
#include "ytdlp/line_reader.hpp"

namespace lk {

ojson to_json(const SearchResult& r) {
  ojson j = ojson::object();
  j["id"] = r.id;
  j["title"] = r.title;
  j["url"] = r.url;
  j["webpage_url"] = r.webpage_url;
  j["thumbnail"] = json_or_null(r.thumbnail);
  j["duration"] = r.duration ? finite_or_null(*r.duration) : ojson(nullptr);
  j["uploader"] = json_or_null(r.uploader);
  j["view_count"] = json_or_null(r.view_count);
  j["upload_date"] = json_or_null(r.upload_date);
  return j;
}

ojson to_json(const std::vector<SearchResult>& results) {
  ojson list = ojson::array();
  for (const auto& r : results) list.push_back(to_json(r));
  return list;
}

SearchResult search_result_from_ytdlp(const json& line) {
  SearchResult r;
  r.id = json_str(line, "id");
  r.title = json_str(line, "title", "Unknown Title");
  r.url = watch_url(r.id);
  // The entry's own page link wins, then its plain "url", then the link built from the id above,
  // so r.url must be set before this.
  if (auto w = json_opt_str(line, "webpage_url")) {
    r.webpage_url = *w;
  } else if (auto u = json_opt_str(line, "url")) {
    r.webpage_url = *u;
  } else {
    r.webpage_url = r.url;
  }
  r.thumbnail = json_opt_str(line, "thumbnail");
  // Without a single "thumbnail", the first entry of the "thumbnails" list is used; later entries
  // are not tried, even if the first has no "url".
  if (!r.thumbnail) {
    const json* thumbs = json_member(line, "thumbnails");
    if (thumbs != nullptr && thumbs->is_array() && !thumbs->empty()) {
      r.thumbnail = json_opt_str(thumbs->front(), "url");
    }
  }
  r.duration = json_f64(line, "duration");
  r.uploader = json_opt_str(line, "uploader");
  if (!r.uploader) r.uploader = json_opt_str(line, "channel");
  if (const json* v = json_member(line, "view_count")) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too. A count
    // above the signed 64-bit maximum, such as 9223372036854775808, stays null instead of wrapping
    // to a negative number.
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        r.view_count = static_cast<std::int64_t>(u);
      }
    } else if (v->is_number_integer()) {
      r.view_count = v->get<std::int64_t>();
    }
  }
  r.upload_date = json_opt_str(line, "upload_date");
  return r;
}

std::vector<SearchResult> parse_ytdlp_search_output(std::string_view stdout_bytes) {
  std::vector<SearchResult> results;
  LineSplitter lines;
  lines.feed(lossy_utf8(stdout_bytes));
  auto take = [&](const std::string& line) {
    const std::string_view trimmed = trim_unicode(line);
    if (trimmed.empty()) return;
    auto parsed = parse_json_or_error(trimmed);
    if (!parsed) {
      log_line("", "Failed to parse search result: " + parsed.error().message());
      return;
    }
    results.push_back(search_result_from_ytdlp(parsed.value()));
  };
  while (auto line = lines.next()) take(*line);
  // The splitter holds back a last line that has no newline, so finish comes after next has run
  // dry.
  if (auto last = lines.finish()) take(*last);
  return results;
}

}  // namespace lk
