// Downloads the same local media file with the real yt-dlp, alternately:
//   baseline  the exact command line the runner builds, started by hand;
//   measured  start_download through the dev host (WebSocket call to the
//             download_complete event), with that yt-dlp as the managed one.
// Prints the median wall time of each and their ratio.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/devhost_client.hpp"
#include "support/temp_home.hpp"
#include "support/ytdlp_fixtures.hpp"
#include "ytdlp/download_command.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static int run_argv(const std::vector<std::string>& args, const char* dir = nullptr) {
  std::vector<char*> argv;
  for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (dir != nullptr && chdir(dir) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int megabytes = argc > 2 ? std::atoi(argv[2]) : 50;
  lk::test::TempDir media, home, out;

  // A real media file of about the requested size: lossless noise does not
  // compress, so its size follows its length (about 8.5 MB a second).
  const fs::path clip = media.path() / "clip.mp4";
  const std::string seconds = std::to_string(std::max(1, megabytes * 10 / 85));
  run_argv({"/usr/bin/ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "nullsrc=s=640x360:r=25,geq=random(1)*255:128:128",
            "-f", "lavfi", "-i", "sine=frequency=440", "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast",
            "-crf", "0", "-c:a", "aac", "-shortest", clip.string()});
  std::printf("file: %.1f MB\n", fs::file_size(clip) / 1e6);
  lk::test::MediaServer server(clip);

  // The managed yt-dlp of the dev host is the real one (exec, no wrapping cost).
  const fs::path tools = lk::test::home_dirs(home.path()).tools;
  fs::create_directories(tools);
  lk::test::write_text(tools / "yt-dlp", "#!/bin/sh\nexec /usr/bin/yt-dlp \"$@\"\n");
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
  lk::test::DevHostProcess host(home.path());
  lk::test::BridgeClient client(host);

  std::vector<double> base, measured;
  for (int r = 0; r < rounds; ++r) {
    // Baseline: the runner's own command line.
    lk::DownloadRequest req;
    req.url = server.url();
    req.format = "mp4";
    req.quality = "best";
    req.output_template = (out.path() / ("base" + std::to_string(r) + ".%(ext)s")).string();
    req.ytdlp_path = "/usr/bin/yt-dlp";
    auto args = lk::build_download_args(req, std::nullopt, fs::path("/usr/bin/ffmpeg"));
    if (!args) {
      std::fprintf(stderr, "command line: %s\n", args.error().message().c_str());
      return 1;
    }
    std::vector<std::string> full = {"/usr/bin/yt-dlp"};
    full.insert(full.end(), args->args.begin(), args->args.end());
    auto t0 = Clock::now();
    int status = run_argv(full, args->working_dir ? args->working_dir->c_str() : nullptr);
    base.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (status != 0) std::fprintf(stderr, "baseline run failed (%d)\n", status);

    // Measured: through the dev host.
    const std::string id = "bench" + std::to_string(r);
    t0 = Clock::now();
    auto reply = client.call("start_download", {{"downloadId", id},
                                                {"url", server.url()},
                                                {"format", "mp4"},
                                                {"quality", "best"},
                                                {"outputPath", out.path().string()},
                                                {"title", "measured " + std::to_string(r)}});
    auto done = client.wait_event("download_complete", std::chrono::minutes(5), id);
    measured.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!done) std::fprintf(stderr, "measured run failed: %s\n", reply.dump().c_str());
    std::printf("round %d: baseline %.3f s, larkspur %.3f s\n", r + 1, base.back(), measured.back());
  }
  const double b = median(base), m = median(measured);
  std::printf("median: baseline %.3f s, larkspur %.3f s, ratio %.3f (goal <= 1.02)\n", b, m, m / b);
  return 0;
}
