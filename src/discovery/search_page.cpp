/*
 * Turns the HTML of a results page into search results. The embedded JSON is cut out between two
 * text markers and parsed, then walked depth first; every video renderer met goes to add_renderer,
 * which reads its texts through the small parsers here. A renderer without a usable id or title is
 * dropped, while an unreadable optional field is merely left unset. Today's date is passed in, so
 * relative dates depend only on the arguments.
 */
#include "discovery/search_page.hpp"

#include <ctime>
#include <limits>

#include "core/utf8.hpp"
#include "discovery/link_rules.hpp"

namespace lk {
namespace {

namespace chr = std::chrono;

// An unsigned decimal with an optional leading "+"; nothing on any other
// character, on no digits, or on 64-bit overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // Only one sign is removed: "+5" gives 5, while "++5" fails at the second sign in the loop.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The form (max - d)
    // / 10 still lets the largest 64-bit value itself through.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}


std::optional<std::string> member_display_text(const json& obj, std::string_view key) {
  const json* m = json_member(obj, key);
  if (m == nullptr) return std::nullopt;
  return display_text(*m);
}

// Appends at most one result. The title member must exist, but one without readable text only
// leads to "Unknown Title".
void add_renderer(const json& r, std::vector<SearchResult>& results, chr::year_month_day today) {
  const json* vid = json_member(r, "videoId");
  if (vid == nullptr || !vid->is_string()) return;
  const json* title = json_member(r, "title");
  if (title == nullptr) return;
  const auto& id = vid->get_ref<const std::string&>();
  // The same video can occur more than once in the page; the first occurrence wins and keeps its
  // place.
  for (const auto& existing : results) {
    if (existing.id == id) return;
  }

  SearchResult out;
  out.id = id;
  out.title = display_text(*title).value_or("Unknown Title");
  out.url = watch_url(id);
  out.webpage_url = out.url;

  if (const json* thumb = json_member(r, "thumbnail")) {
    const json* list = json_member(*thumb, "thumbnails");
    // The last listed thumbnail is taken here, whereas the playlist listing takes the first.
    if (list != nullptr && list->is_array() && !list->empty()) out.thumbnail = json_opt_str(list->back(), "url");
  }
  if (auto length = member_display_text(r, "lengthText")) {
    if (auto secs = parse_length_text(*length)) out.duration = static_cast<double>(*secs);
  }
  out.uploader = member_display_text(r, "ownerText");
  const json* views = json_member(r, "viewCountText");
  if (views == nullptr) views = json_member(r, "shortViewCountText");
  if (views != nullptr) {
    if (auto text = display_text(*views)) out.view_count = parse_view_count_text(*text);
  }
  if (auto published = member_display_text(r, "publishedTimeText")) {
    out.upload_date = relative_upload_date(*published, today);
  }
  results.push_back(std::move(out));
}

}  // namespace

Result<json> extract_initial_data(std::string_view page) {
  const std::size_t start = page.find(kInitialDataStart);
  if (start == std::string_view::npos) return make_error("ytInitialData marker not found");
  const std::size_t from = start + kInitialDataStart.size();
  // The search starts behind the start marker, so script ends earlier in the page don't match. The
  // end marker includes the semicolon, which therefore stays out of the JSON.
  const std::size_t end = page.find(kInitialDataEnd, from);
  if (end == std::string_view::npos) return make_error("ytInitialData script end not found");
  auto parsed = parse_json_or_error(page.substr(from, end - from));
  if (!parsed) return make_error("Failed to parse ytInitialData: " + parsed.error().message());
  return std::move(parsed).value();
}

std::optional<std::string> display_text(const json& node) {
  if (!node.is_object()) return std::nullopt;
  if (const json* simple = json_member(node, "simpleText"); simple != nullptr && simple->is_string()) {
    return simple->get<std::string>();
  }
  const json* runs = json_member(node, "runs");
  if (runs == nullptr || !runs->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& run : *runs) {
    const json* text = json_member(run, "text");
    if (text != nullptr && text->is_string()) joined += text->get_ref<const std::string&>();
  }
  // Runs without any text count as no text at all, so callers can apply their own default.
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::uint64_t> parse_length_text(std::string_view text) {
  std::uint64_t total = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    // At the last piece `colon` is npos, which substr takes as "up to the end".
    const std::string_view piece = text.substr(start, colon == std::string_view::npos ? colon : colon - start);
    auto value = parse_unsigned(piece);
    if (!value) return std::nullopt;
    if (total > (std::numeric_limits<std::uint64_t>::max() - *value) / 60) return std::nullopt;
    // "1:02:03" goes 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3723. Pieces are not held below
    // 60, so "90" is 90 seconds.
    total = total * 60 + *value;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return total;
}

std::optional<std::int64_t> parse_view_count_text(std::string_view text) {
  std::int64_t v = 0;
  bool any = false;
  for (char c : text) {
    // Skipping everything but digits copes with grouping: "1,234,567 views" gives 1234567. A text
    // without digits gives nothing rather than 0.
    if (c < '0' || c > '9') continue;
    any = true;
    const int d = c - '0';
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!any) return std::nullopt;
  return v;
}

std::optional<std::string> relative_upload_date(std::string_view text, chr::year_month_day today) {
  std::string_view rest = trim_unicode(text);
  if (rest.starts_with("Streamed ")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("Premiered ")) {
    rest.remove_prefix(10);
  }
  if (rest.size() < 4 || !rest.ends_with(" ago")) return std::nullopt;
  rest.remove_suffix(4);

  const auto words = split_words(rest);
  if (words.size() != 2) return std::nullopt;
  const auto count = parse_unsigned(words[0]);
  if (!count) return std::nullopt;
  // Trailing "s" letters are removed so that "week" and "weeks" match the same name below.
  std::string_view unit = words[1];
  while (!unit.empty() && unit.back() == 's') unit.remove_suffix(1);

  std::uint64_t per_unit;
  if (unit == "second" || unit == "minute" || unit == "hour") {
    // Units shorter than a day count as zero days, so "5 hours ago" gives today's date even when
    // that reaches past midnight.
    per_unit = 0;
  } else if (unit == "day") {
    per_unit = 1;
  } else if (unit == "week") {
    per_unit = 7;
  } else if (unit == "month") {
    // Months and years have fixed lengths, so the date is approximate: "2 months ago" is 60 days
    // back.
    per_unit = 30;
  } else if (unit == "year") {
    per_unit = 365;
  } else {
    return std::nullopt;
  }
  // The zero test comes first because it guards the division.
  if (per_unit != 0 && *count > std::numeric_limits<std::uint64_t>::max() / per_unit) return std::nullopt;
  const std::uint64_t days_back = *count * per_unit;

  // The written form has a four-digit year, so the calendar here runs from
  // 0000-01-01 to 9999-12-31.
  if (!today.ok()) return std::nullopt;
  const chr::sys_days earliest = chr::year{0} / chr::January / 1;
  const chr::sys_days now = today;
  // This bound must precede the subtraction: it keeps the date within the calendar and the count
  // small enough for the cast to long.
  if (days_back > static_cast<std::uint64_t>((now - earliest).count())) return std::nullopt;
  const chr::year_month_day date{now - chr::days{static_cast<long>(days_back)}};

  char buf[16];
  // With today at 2024-03-10, "3 weeks ago" is 21 days back and gives "20240218".
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return std::string(buf);
}

chr::year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  return chr::year{local.tm_year + 1900} / chr::month{static_cast<unsigned>(local.tm_mon + 1)} /
         chr::day{static_cast<unsigned>(local.tm_mday)};
}

std::optional<std::string> relative_upload_date(std::string_view text) {
  return relative_upload_date(text, local_today());
}

void collect_video_renderers(const json& root, std::size_t limit, std::vector<SearchResult>& results,
                             chr::year_month_day today) {
  // A frame is a position among one node's children. Its iterators point into `root`, which must
  // stay unchanged during the walk.
  struct Frame {
    json::const_iterator it, end;
  };
  std::vector<Frame> stack;
  auto enter = [&](const json& node) {
    if (node.is_object()) {
      auto vr = node.find("videoRenderer");
      // An object's renderer is added before its members are walked, so it precedes results found
      // deeper in the same object. The walk still enters the renderer afterwards.
      if (vr != node.end() && vr->is_object()) add_renderer(*vr, results, today);
      if (results.size() < limit && !node.empty()) stack.push_back({node.cbegin(), node.cend()});
    } else if (node.is_array() && !node.empty()) {
      stack.push_back({node.cbegin(), node.cend()});
    }
  };
  if (results.size() >= limit) return;
  enter(root);
  while (!stack.empty() && results.size() < limit) {
    Frame& top = stack.back();
    if (top.it == top.end) {
      stack.pop_back();
      continue;
    }
    const json& child = *top.it;
    // Advancing before entering the child makes the walk resume at the next sibling once the
    // child's frame is popped.
    ++top.it;
    enter(child);  // may grow the stack; `top` is not used after this
  }
}

Result<std::vector<SearchResult>> parse_results_page(std::string_view page, std::size_t limit,
                                                     chr::year_month_day today) {
  auto data = extract_initial_data(page);
  if (!data) return data.error();
  std::vector<SearchResult> results;
  // A page that parses but holds no videos gives an empty list, not an error; search_youtube
  // reports the two cases with different reasons.
  collect_video_renderers(data.value(), limit, results, today);
  return results;
}

}  // namespace lk
