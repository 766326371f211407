/*
 * Runs one io_context on a set of threads and, at shutdown, joins those before the blocking pool.
 */
#include "core/runtime.hpp"

#include <algorithm>

namespace lk {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(ioc_)), blocking_(blocking_threads) {
  // Sixteen cores give 8 threads; an unknown count, reported as 0, gives 2.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] { ioc_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  ioc_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace lk
