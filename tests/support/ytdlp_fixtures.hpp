// Helpers for tests that run yt-dlp: fake yt-dlp programs from
// tests/fixtures/ytdlp, a media clip made with the real ffmpeg, a loopback
// HTTP server that serves it (optionally throttled), and process checks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::test {

// Copies the fake program `name` from tests/fixtures/ytdlp into `dir` as
// "yt-dlp" (executable) and returns its path.
std::filesystem::path install_fake_ytdlp(const std::filesystem::path& dir, std::string_view name);

// The pid a fake program wrote to "<program>.pid", once it is there.
std::optional<pid_t> wait_for_pid_file(const std::filesystem::path& program);

// True when no process with this pid exists any more (not even a zombie).
bool process_gone(pid_t pid);

// True when the process has ended: gone, or a zombie nobody reaped yet (an
// orphan's zombie may linger when the container's first process does not
// reap). Waits up to `limit` for that.
bool process_ended(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(3));

// True when the process runs and no signal waits for it: nothing has killed
// it. A kill shows at once, with no pause needed: the kernel marks the signal
// pending as it is sent (a process-wide one stays marked until the process is
// reaped), and the process is a zombie once it has died.
bool untouched(pid_t pid);

// Processes whose command line contains `needle`, or which run in a folder
// whose path begins with it (yt-dlp runs in its output folder), other than
// this one.
std::size_t count_processes_with(std::string_view needle);

// Running (not zombie) direct children of `parent`: the programs a dev host
// started itself, not the short-lived forks of a fake script.
std::size_t running_children(pid_t parent);

// Makes a short clip with the real ffmpeg (test picture and a tone) in `dir`
// and returns its path. `seconds` long, `name` ends in ".mp4".
std::filesystem::path make_test_clip(const std::filesystem::path& dir, std::string_view name, int seconds = 2);

// Serves one file over plain HTTP on 127.0.0.1 (GET and HEAD, byte ranges),
// at most `bytes_per_second` fast when that is not zero.
class MediaServer {
 public:
  MediaServer(std::filesystem::path file, std::size_t bytes_per_second = 0);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/<file name>"
  std::string url() const;
  std::size_t requests() const;
  // The first byte asked for by each request with a Range header, in order.
  std::vector<std::size_t> range_starts() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lk::test
