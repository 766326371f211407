// Tool store benchmarks, each against a baseline measured in the same run,
// on a 32 MiB stand-in binary in a temporary folder:
//  1. the manifest check of a verified binary (one status read, then the
//     SHA-256 of the file in 64 KiB chunks), against reading the same file
//     in the same chunks without hashing: what the hash costs on top of I/O;
//  2. the manifest check of a binary whose modification time changed (a
//     status read, no hashing), against the full check of 1.: what the
//     status-first order saves;
//  3. sha256_file (64 KiB chunks from the file), against hashing the same
//     bytes already in memory in one call.
// Prints the median wall time of alternating runs and the ratios.
//   build/<dir>/bench_tools [runs]
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_io.hpp"
#include "tools/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double time_ms(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void compare(const char* what, int runs, const std::function<void()>& baseline,
             const std::function<void()>& measured) {
  baseline();  // warm the page cache and the code
  measured();
  std::vector<double> b, m;
  for (int i = 0; i < runs; ++i) {
    b.push_back(time_ms(baseline));
    m.push_back(time_ms(measured));
  }
  const double bm = median(b), mm = median(m);
  std::printf("%-58s baseline %9.3f ms  measured %9.3f ms  ratio %8.4f\n", what, bm, mm, mm / bm);
}

volatile std::size_t sink = 0;

void read_in_chunks(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(65536);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  sink = total;
}

void set_mtime(const fs::path& p, long secs) {
  timeval tv[2] = {{secs, 0}, {secs, 0}};
  ::utimes(p.c_str(), tv);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string tmpl = (fs::temp_directory_path() / "larkspur-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  const fs::path verified = dir / "yt-dlp";
  const fs::path touched = dir / "touched" / "yt-dlp";
  fs::create_directories(touched.parent_path());

  std::string bytes(32u << 20, '\0');
  unsigned x = 12345;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (const auto& p : {verified, touched}) {
    (void)lk::write_file_atomic(p, bytes);
    set_mtime(p, 1700000000);
    (void)lk::write_manifest(p, "2025.09.26");
  }
  set_mtime(touched, 1700000999);
  if (!lk::manifest_is_current(verified) || lk::manifest_is_current(touched)) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  std::printf("tool store, 32 MiB binary, median of %d runs\n", runs);
  compare("verified manifest check vs chunked read without hash", runs, [&] { read_in_chunks(verified); },
          [&] { sink = lk::manifest_is_current(verified)->size(); });
  compare("touched binary check vs verified manifest check", runs,
          [&] { sink = lk::manifest_is_current(verified)->size(); },
          [&] { sink = lk::manifest_is_current(touched).has_value(); });
  compare("sha256_file (64 KiB chunks) vs sha256 of bytes in memory", runs,
          [&] { sink = lk::sha256_hex(bytes).size(); }, [&] { sink = lk::sha256_file(verified).value().size(); });

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
