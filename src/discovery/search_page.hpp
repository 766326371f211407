// Reading YouTube's own search results page: the initial data the page
// embeds for its script, and the video renderers inside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.hpp"
#include "core/result.hpp"
#include "discovery/search_result.hpp"

namespace lk {

inline constexpr std::string_view kInitialDataStart = "var ytInitialData = ";
inline constexpr std::string_view kInitialDataEnd = ";</script>";

// The text between the first start marker and the first end marker behind
// it, parsed. Errors: "ytInitialData marker not found", "ytInitialData script
// end not found", "Failed to parse ytInitialData: " + the parser's text.
Result<json> extract_initial_data(std::string_view page);

// The text of a title-like node: its "simpleText" (even when empty), else
// the joined "text" of its "runs" when that is not empty.
std::optional<std::string> display_text(const json& node);

// "1:02:03" -> 3723; pieces are unsigned decimals (an optional "+"), folded
// base 60; a bad or empty piece, or 64-bit overflow, gives nothing.
std::optional<std::uint64_t> parse_length_text(std::string_view text);

// The ASCII digits of a view-count text as a signed 64-bit number.
std::optional<std::int64_t> parse_view_count_text(std::string_view text);

// "3 weeks ago" -> the date 21 days before `today`, as "YYYYMMDD"; also
// "Streamed ..." and "Premiered ..." forms. Nothing for anything else.
std::optional<std::string> relative_upload_date(std::string_view text, std::chrono::year_month_day today);
// The same against today's date in the local time zone.
std::optional<std::string> relative_upload_date(std::string_view text);
std::chrono::year_month_day local_today();

// Walks `root` for "videoRenderer" objects (object members in byte order of
// their names, arrays in order) and appends a result for each usable one
// whose id is not listed yet, stopping once `results` holds `limit`. The
// walk keeps its own stack, so nesting depth costs memory, not call depth.
void collect_video_renderers(const json& root, std::size_t limit, std::vector<SearchResult>& results,
                             std::chrono::year_month_day today);

// The whole page to at most `limit` results.
Result<std::vector<SearchResult>> parse_results_page(std::string_view page, std::size_t limit,
                                                     std::chrono::year_month_day today);

}  // namespace lk
