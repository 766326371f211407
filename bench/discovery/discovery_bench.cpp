// Discovery benchmarks, each against a baseline measured in the same run:
//  1. the results-page fast path (marker search + one parse + the walk for
//     20 results) on a synthetic 1.5 MB page holding 600 renderers, against
//     the JSON parse of the same initial data alone;
//  2. a 5 000-line flat playlist listing parsed into a PlaylistInfo, against
//     parsing the same lines as JSON without building anything.
// Prints the median of several alternating runs of each, and the ratios.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/json_util.hpp"
#include "discovery/playlist.hpp"
#include "discovery/search_page.hpp"
#include "ytdlp/line_reader.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time, and this thread's CPU time: on a machine shared with other
// work the CPU figure is the steadier one.
struct Sample {
  double wall_ms;
  double cpu_ms;
};

// Counts only the CPU time of the calling thread. Work that a timed function handed to another
// thread would show in the wall figure but not in this one.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // Seconds and nanoseconds are both brought to milliseconds: 2 s and 500,000,000 ns give 2000 +
  // 500 = 2500.
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The CPU clock is read first and last, with the wall clock inside it, so the CPU figure also
// carries the small cost of the two wall readings. The wall figure is fixed before the last CPU
// reading and does not include it.
Sample time_it(const std::function<void()>& fn) {
  const double c0 = thread_cpu_ms();
  const auto t0 = Clock::now();
  fn();
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return {wall, thread_cpu_ms() - c0};
}

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty.
// An odd count gives the true middle (31 values: index 15); an even count gives the upper of the
// two middle values (4 values: index 2).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The baseline comes first, and paired_medians fills the pair by position, so swapping the members
// would turn every ratio upside down.
struct Pair {
  Sample baseline, measured;
};

// Runs the baseline and the measured work alternately, so that a change in
// the machine's load during the run touches both alike; medians of each.
Pair paired_medians(int runs, const std::function<void()>& baseline, const std::function<void()>& measured) {
  std::vector<double> bw, bc, mw, mc;
  // These results are thrown away, so each function runs two more times than the requested count.
  for (int i = 0; i < 2; ++i) {  // warm-up
    time_it(baseline);
    time_it(measured);
  }
  for (int i = 0; i < runs; ++i) {
    const Sample b = time_it(baseline);
    const Sample m = time_it(measured);
    bw.push_back(b.wall_ms);
    bc.push_back(b.cpu_ms);
    mw.push_back(m.wall_ms);
    mc.push_back(m.cpu_ms);
  }
  // Wall and CPU medians are taken separately, so the two figures of one Sample may come from
  // different runs.
  return {{median(bw), median(bc)}, {median(mw), median(mc)}};
}

// The ratio is measured over baseline, so a value below 1 means the measured work was faster: 12
// ms against 10 ms prints 1.200. The goal is only printed as text; nothing here compares it with
// the figures.
void report(const char* baseline_name, const char* measured_name, const Pair& p, const char* goal) {
  std::printf("  %-40s wall %8.2f ms   cpu %8.2f ms\n", baseline_name, p.baseline.wall_ms, p.baseline.cpu_ms);
  std::printf("  %-40s wall %8.2f ms   cpu %8.2f ms\n", measured_name, p.measured.wall_ms, p.measured.cpu_ms);
  std::printf("  %-40s wall %8.3f      cpu %8.3f      (%s)\n", "ratio", p.measured.wall_ms / p.baseline.wall_ms,
              p.measured.cpu_ms / p.baseline.cpu_ms, goal);
}

// Builds one search result as JSON text. Only the id and the number in the title and its label
// depend on i; the rest is the same filler in each result, there to give the parser a realistic
// amount to read.
std::string renderer(int i) {
  // The large offset keeps the id at 12 characters for every index used: 0 gives vid100000000 and
  // 599 gives vid100000599.
  const std::string id = "vid" + std::to_string(100000000 + i);
  std::string thumbs;
  // Two sizes per video: k = 0 gives 360 by 202 and k = 1 gives 480 by 270. The comma goes before
  // the second one only, since JSON allows none at the end.
  for (int k = 0; k < 2; ++k) {
    if (k > 0) thumbs += ",";
    thumbs += R"({"url":"https://i.ytimg.com/vi/)" + id + "/hq" + std::to_string(k) +
              R"(.jpg?sqp=-oaymwEcCNACELwBSFXyq4qpAw4IARUAAIhCGAFwAcABBg==&rs=AOn4CLBsynthetic","width":)" +
              std::to_string(360 + k * 120) + R"(,"height":)" + std::to_string(202 + k * 68) + "}";
  }
  // Neighbouring literals without a plus are joined by the compiler, and a brace opened in one
  // piece is often closed several pieces later. An edit must keep them balanced, or the check in
  // main fails before anything is timed.
  std::string r = R"({"videoRenderer":{"videoId":")" + id + R"(","thumbnail":{"thumbnails":[)" + thumbs +
                  R"(]},"title":{"runs":[{"text":"Synthetic video number )" + std::to_string(i) +
                  R"( with a fairly long title"}],"accessibility":{"accessibilityData":{"label":"Synthetic video number )" +
                  std::to_string(i) + R"( by Some Channel 3 weeks ago 12 minutes 1,234 views"}}},)" +
                  R"("longBylineText":{"runs":[{"text":"Some Channel","navigationEndpoint":{"clickTrackingParams":"CJ4CENwwGAAiEwj)" +
                  R"(synthetic","commandMetadata":{"webCommandMetadata":{"url":"/@somechannel","webPageType":"WEB_PAGE_TYPE_CHANNEL","rootVe":3611}},)" +
                  R"("browseEndpoint":{"browseId":"UCsyntheticchannelid0000","canonicalBaseUrl":"/@somechannel"}}}]},)" +
                  R"("publishedTimeText":{"simpleText":"3 weeks ago"},"lengthText":{"accessibility":{"accessibilityData":)" +
                  R"({"label":"12 minutes, 34 seconds"}},"simpleText":"12:34"},"viewCountText":{"simpleText":"1,234 views"},)" +
                  R"("navigationEndpoint":{"clickTrackingParams":"CJ4CENwwGAAiEwjsynthetic","commandMetadata":{"webCommandMetadata":)" +
                  R"({"url":"/watch?v=)" + id + R"(","webPageType":"WEB_PAGE_TYPE_WATCH","rootVe":3832}},"watchEndpoint":{"videoId":")" +
                  id + R"(","params":"qgcCCAE%3D","watchEndpointSupportedOnesieConfig":{"html5PlaybackOnesieConfig":)" +
                  R"({"commonConfig":{"url":"https://rr1---sn-synthetic.googlevideo.com/initplayback?source=youtube&oeis=1&c=WEB&oad=3200&ovd=3200&oaad=11000&oavd=11000&ocs=700&oewis=1&oputc=1&ofpcc=1&msp=1&odepv=1&id=synthetic&ip=0.0.0.0&initcwndbps=1000000&mt=1&oweuc="}}}}},)" +
                  R"("ownerText":{"runs":[{"text":"Some Channel"}]},"shortBylineText":{"runs":[{"text":"Some Channel"}]},)" +
                  R"("trackingParams":"CJ4CENwwGAAiEwjsyntheticsyntheticsyntheticsynthetic","showActionMenu":false,)" +
                  R"("shortViewCountText":{"accessibility":{"accessibilityData":{"label":"1.2K views"}},"simpleText":"1.2K views"},)" +
                  R"("channelThumbnailSupportedRenderers":{"channelThumbnailWithLinkRenderer":{"thumbnail":{"thumbnails":[{"url":"https://yt3.ggpht.com/synthetic=s68-c-k-c0x00ffffff-no-rj","width":68,"height":68}]},)" +
                  R"("accessibility":{"accessibilityData":{"label":"Go to channel"}}}},"detailedMetadataSnippets":[{"snippetText":{"runs":)" +
                  R"([{"text":"A synthetic description snippet that is about as long as the real ones tend to be, with "},{"text":"bold","bold":true},{"text":" words in it."}]}}],)" +
                  R"("searchVideoResultEntityKey":"EgtzeW50aGV0aWMg6gMFZmFsc2U%3D"}})";
  return r;
}

// Returns the whole page and reports where the JSON lies in it, so the baseline can parse exactly
// those bytes without searching for them.
std::string synthetic_page(int renderers, std::size_t& json_begin, std::size_t& json_size) {
  std::string data = R"({"responseContext":{"serviceTrackingParams":[{"service":"GFEEDBACK","params":[{"key":"is_viewed_live","value":"False"}]}]},)"
                     R"("estimatedResults":"1234567","contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[)"
                     R"({"itemSectionRenderer":{"contents":[)";
  for (int i = 0; i < renderers; ++i) {
    if (i > 0) data += ",";
    data += renderer(i);
  }
  // Closes the lists and objects opened before the loop, up to the root object, which stays open
  // for two more members and ends with the last brace.
  data += R"(]}}]}}}},"trackingParams":"CAAQvGkiEwjsynthetic","topbar":{"desktopTopbarRenderer":{"logo":{}}}})";
  // The padding puts 30,000 characters of other script before the data, which a search for the
  // marker has to get past. The text ends right after the equals sign and a space, so its length
  // is the offset of the opening brace.
  std::string head = "<!DOCTYPE html><html><head><script>var ytcfg = {};" + std::string(30000, ' ') +
                     "</script></head><body><script nonce=\"synthetic\">var ytInitialData = ";
  json_begin = head.size();
  json_size = data.size();
  // The order head, data, tail is what makes the two reported values true; text put between head
  // and data would shift the JSON away from json_begin.
  std::string page = head + data + ";</script><script>var ytInitialPlayerResponse = null;" +
                     std::string(20000, ' ') + "</script></body></html>";
  return page;
}

// Writes one JSON object per line, each ended by a newline, so the last line is complete as well.
std::string playlist_listing(int entries) {
  std::string out;
  for (int i = 0; i < entries; ++i) {
    const std::string id = "pl" + std::to_string(100000000 + i);
    // Durations run from 60 to 3059 seconds and then start again, so entry 3000 has 60 like entry
    // 0. The playlist positions count from 1: entry 0 is written with playlist_index 1.
    out += R"({"_type": "url", "ie_key": "Youtube", "id": ")" + id + R"(", "url": "https://www.youtube.com/watch?v=)" + id +
           R"(", "title": "Playlist entry number )" + std::to_string(i) +
           R"(", "description": null, "duration": )" + std::to_string(60 + i % 3000) +
           R"(, "channel_id": "UCsyntheticchannelid0000", "channel": "Some Channel", "channel_url": "https://www.youtube.com/channel/UCsynthetic", )" +
           R"("uploader": "Some Channel", "uploader_id": "@somechannel", "thumbnails": [{"url": "https://i.ytimg.com/vi/)" + id +
           R"(/hqdefault.jpg", "height": 94, "width": 168}, {"url": "https://i.ytimg.com/vi/)" + id +
           R"(/hqdefault.jpg?sqp=x", "height": 188, "width": 336}], "timestamp": null, "release_timestamp": null, "availability": null, )" +
           R"("view_count": )" + std::to_string(1000 + i) + R"(, "live_status": null, "channel_is_verified": null, "__x_forwarded_for_ip": null, )" +
           R"("webpage_url": "https://www.youtube.com/watch?v=)" + id + R"(", "original_url": "https://www.youtube.com/watch?v=)" + id +
           R"(", "webpage_url_basename": "watch", "webpage_url_domain": "youtube.com", "extractor": "youtube", "extractor_key": "Youtube", )" +
           R"("playlist_count": )" + std::to_string(entries) + R"(, "playlist": "Synthetic list", "playlist_id": "PLsynthetic", "playlist_title": "Synthetic list", )" +
           R"("playlist_uploader": "Some Channel", "playlist_uploader_id": "@somechannel", "playlist_channel": "Some Channel", "n_entries": )" +
           std::to_string(entries) + R"(, "playlist_index": )" + std::to_string(i + 1) +
           R"(, "__last_playlist_index": )" + std::to_string(entries) + R"(, "playlist_autonumber": )" + std::to_string(i + 1) +
           R"(, "epoch": 1700000000, "duration_string": "1:00", "release_year": null, "_version": {"version": "2023.03.04", "release_git_head": null, "repository": "yt-dlp/yt-dlp"}})" +
           "\n";
  }
  return out;
}

}  // namespace

int main() {
  using namespace lk;
  // Read once and passed to each call, so a run that crosses midnight still works with one date.
  const auto today = local_today();

  std::size_t json_begin = 0, json_size = 0;
  const std::string page = synthetic_page(600, json_begin, json_size);
  // A view into page, not a copy, so page must stay alive and unchanged while the baseline runs.
  const std::string_view data(page.data() + json_begin, json_size);

  // Sanity: the fast path finds 20 results and the parse alone succeeds.
  auto check = parse_results_page(page, 20, today);
  // The timed functions below use their results without testing them, so a failure has to be
  // caught here. The count must be exactly 20 out of the 600 on the page, which also shows that
  // the limit is kept.
  if (!check || check->size() != 20 || !parse_json(data)) {
    std::fprintf(stderr, "synthetic page did not read back\n");
    return 1;
  }

  // Collects a size from each parse so that the results are used and the compiler has no ground to
  // drop the work.
  std::size_t sink = 0;
  const Pair page_times = paired_medians(
      31, [&] { sink += parse_json(data)->size(); }, [&] { sink += parse_results_page(page, 20, today)->size(); });
  std::printf("results page: %.2f MB, 600 renderers\n", static_cast<double>(page.size()) / 1e6);
  report("JSON parse of the initial data (baseline)", "fast-path extraction, 20 results", page_times,
         "goal: ratio <= 1.3, extraction under 20 ms");

  const std::string listing = playlist_listing(5000);
  auto listed = parse_playlist_listing(listing);
  // Each generated line must become an entry; a smaller count would mean the measured side did
  // less work than the baseline.
  if (!listed || listed->entries.size() != 5000) {
    std::fprintf(stderr, "synthetic listing did not read back\n");
    return 1;
  }
  // Splits and parses the same text but keeps nothing of it. The splitter is created anew in each
  // call, so no state passes from one run to the next.
  auto parse_lines = [&] {
    LineSplitter lines;
    lines.feed(listing);
    while (auto line = lines.next()) {
      // A line that fails to parse is skipped without a message and adds nothing to the sum.
      if (auto v = parse_json(*line)) sink += v->size();
    }
  };
  const Pair list_times =
      paired_medians(11, parse_lines, [&] { sink += parse_playlist_listing(listing)->entries.size(); });
  std::printf("playlist listing: %.2f MB, 5000 lines\n", static_cast<double>(listing.size()) / 1e6);
  report("JSON parse of each line (baseline)", "PlaylistInfo built", list_times, "goal: under 100 ms");
  // Using the sum in the exit code makes it part of the program's visible result; zero would mean
  // that no parse yielded anything.
  return sink == 0 ? 1 : 0;
}
