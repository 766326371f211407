// One search hit as the page shows it. Its own record (not VideoInfo): no
// formats or description, and the length is a float.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

struct SearchResult {
  std::string id;
  std::string title;
  std::string url;
  std::string webpage_url;
  std::optional<std::string> thumbnail;
  std::optional<double> duration;
  std::optional<std::string> uploader;
  std::optional<std::int64_t> view_count;
  std::optional<std::string> upload_date;

  bool operator==(const SearchResult&) const = default;
};

// Wire form, keys in fixed order; a non-finite duration is written as null.
ojson to_json(const SearchResult& r);
ojson to_json(const std::vector<SearchResult>& results);

// A result from one line of yt-dlp's flat search listing. Members are read
// only when `line` is an object; otherwise every field takes its default.
SearchResult search_result_from_ytdlp(const json& line);

// yt-dlp's standard output (one JSON object per line) into results, in
// order. Blank lines are skipped; a line that is not JSON is reported on
// standard error and skipped. No duplicate check and no cut.
std::vector<SearchResult> parse_ytdlp_search_output(std::string_view stdout_bytes);

}  // namespace lk
