// Fake yt-dlp programs from tests/fixtures that record their arguments: each
// run appends its arguments, one per line, then "--end--", to
// "<program>.args" beside itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace lk::test {

// Copies fixture `subdir/name` to `to` (executable bits kept), so that the
// records it writes stay out of the source tree.
inline std::filesystem::path place_fake_program(const std::string& subdir, const std::string& name,
                                                const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(std::filesystem::path(LARKSPUR_TEST_FIXTURES) / subdir / name, to,
                             std::filesystem::copy_options::overwrite_existing);
  return to;
}

// The argument lists of every run so far, in order.
inline std::vector<std::vector<std::string>> recorded_runs(const std::filesystem::path& program) {
  std::vector<std::vector<std::string>> runs(1);
  const std::string text = read_text(program.string() + ".args");
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line == "--end--") {
      runs.emplace_back();
    } else {
      runs.back().push_back(line);
    }
  }
  runs.pop_back();
  return runs;
}

}  // namespace lk::test
