// Progress reports as the parser makes them, for expectations.
#pragma once

#include <string>
#include <utility>

#include "ytdlp/progress.hpp"

namespace lk::test {

inline ProgressUpdate downloading(float p, std::string speed, std::string eta) {
  return ProgressUpdate{p, std::move(speed), std::move(eta), 0, 0, "downloading"};
}

inline ProgressUpdate stage(std::string s) { return ProgressUpdate{100, "", "", 0, 0, std::move(s)}; }

}  // namespace lk::test
