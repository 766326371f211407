// The download-output line parser against a baseline measured in the same
// run. The input is 1 000 000 lines made by repeating a recording of yt-dlp
// download output (progress, stage, "already downloaded" and path lines).
//   baseline: split the bytes into lines the way a run reads them (8 KiB
//             chunks through the line splitter);
//   measured: the same split, plus the UTF-8 check and the line parser a run
//             applies to every line (a fresh run state at each recorded run).
// Prints the median of alternating runs: lines per second of each and the
// ratio measured / baseline.
//
//   build/<dir>/bench_ytdlp [recorded-lines.txt]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ytdlp/line_reader.hpp"
#include "ytdlp/progress.hpp"

namespace {

constexpr std::size_t kLines = 1'000'000;
constexpr std::size_t kChunk = lk::LineReader::kReadSize;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Calls `on_line` for every line of `input`, read in 8 KiB chunks.
template <class F>
void split(const std::string& input, F&& on_line) {
  lk::LineSplitter splitter;
  for (std::size_t pos = 0; pos < input.size(); pos += kChunk) {
    splitter.feed(std::string_view(input).substr(pos, kChunk));
    while (auto line = splitter.next()) on_line(*line);
  }
  while (auto line = splitter.finish()) on_line(*line);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : LARKSPUR_BENCH_DIR "/recorded-lines.txt";
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<std::string> recording;
  for (std::string line; std::getline(ss, line);) recording.push_back(line);
  if (recording.empty()) {
    std::fprintf(stderr, "no lines in %s\n", path.c_str());
    return 1;
  }
  std::string input;
  for (std::size_t i = 0; i < kLines; ++i) {
    input += recording[i % recording.size()];
    input += '\n';
  }

  std::size_t sink = 0;
  auto baseline = [&] {
    std::size_t n = 0;
    split(input, [&](const std::string& line) { n += line.size() + 1; });
    sink += n;
  };
  std::size_t reports = 0, lines = 0;
  auto measured = [&] {
    const lk::ProgressPattern pattern;
    lk::DownloadLineState state;
    reports = lines = 0;
    split(input, [&](const std::string& line) {
      ++lines;
      if (line.starts_with("[generic] Extracting") || line.starts_with("[youtube] Extracting")) state = {};
      if (!lk::is_utf8_line(line)) return;
      if (auto u = lk::parse_download_line(line, pattern, state)) {
        ++reports;
        sink += u->speed.size();
      }
    });
  };

  std::vector<double> base_s, meas_s;
  baseline();
  measured();
  for (int i = 0; i < 7; ++i) {
    double t0 = thread_cpu_seconds();
    baseline();
    base_s.push_back(thread_cpu_seconds() - t0);
    t0 = thread_cpu_seconds();
    measured();
    meas_s.push_back(thread_cpu_seconds() - t0);
  }
  const double b = median(base_s), m = median(meas_s);
  std::printf("input: %zu lines, %zu bytes, %zu reports per pass (recording: %zu lines)\n", lines, input.size(),
              reports, recording.size());
  std::printf("split only (baseline): %.0f lines/s (%.1f ms)\n", kLines / b, b * 1e3);
  std::printf("split + parse:         %.0f lines/s (%.1f ms)\n", kLines / m, m * 1e3);
  std::printf("ratio parse/split:     %.2fx\n", m / b);
  std::printf("goal: >= 1000000 lines/s and ratio <= 5.00x: %s\n", (kLines / m >= 1e6 && m / b <= 5.0) ? "met" : "NOT met");
  return sink == 0 ? 2 : 0;
}
