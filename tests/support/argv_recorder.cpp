/*
 * Puts a shell script into a fresh temporary folder and later reads back what its runs left there.
 * The two sides meet only in the files: a run writes its arguments, each ended by a NUL byte, to a
 * ".part" file and renames it when done, and the reader skips that suffix. Nothing is cached, so
 * each look reads the folder again.
 */
#include "support/argv_recorder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"

namespace lk::test {

ArgvRecorder::ArgvRecorder(const std::string& name, int exit_status) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "larkspur-argv-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ / "calls");
  program_ = dir_ / name;
  // Written to a temporary name first and renamed, so a finished file is
  // never seen half-written.
  write_text(program_,
             "#!/bin/sh\n"
             "d=\"" + (dir_ / "calls").string() + "\"\n"
             "f=\"$d/call.$(date +%s%N).$$\"\n"
             "printf '%s\\0' \"$@\" > \"$f.part\"\n"
             "mv \"$f.part\" \"$f\"\n"
             "exit " + std::to_string(exit_status) + "\n");
  ::chmod(program_.c_str(), 0755);
}

ArgvRecorder::~ArgvRecorder() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::vector<std::string>> ArgvRecorder::calls() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "calls", ec)) {
    if (e.path().extension() != ".part") files.push_back(e.path());
  }
  // Names start with the run's time in nanoseconds, so sorting by name gives the order of the
  // calls.
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> out;
  for (const auto& f : files) {
    std::string text = read_text(f);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Cutting at the terminator keeps empty arguments and ones with spaces or newlines:
      // "a\0\0b\0" gives a, an empty string and b.
      if (text[i] == '\0') {
        args.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    out.push_back(std::move(args));
  }
  return out;
}

bool ArgvRecorder::wait_for_calls(std::size_t n, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The count comes before the deadline check, so even a timeout of 0 looks once.
  while (calls().size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lk::test
