// Waiting for a condition from a plain test thread.
#pragma once

#include <chrono>
#include <thread>

namespace lk::test {

// Checks `cond` every millisecond until it holds (true) or `limit` has
// passed (false, after one last check).
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lk::test
