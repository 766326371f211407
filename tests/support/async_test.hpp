// Running a coroutine to completion from a plain test.
#pragma once

#include <chrono>
#include <future>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "core/runtime.hpp"

namespace lk::test {

// Spawns `make()` on the runtime and blocks until it finishes (or throws
// after `limit`).
template <class F>
auto run_sync(Runtime& rt, F make, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  using Awaitable = decltype(make());
  using T = typename Awaitable::value_type;
  std::promise<T> done;
  auto fut = done.get_future();
  boost::asio::co_spawn(
      boost::asio::make_strand(rt.context()),
      [&make, &done]() -> boost::asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await make();
            done.set_value();
          } else {
            done.set_value(co_await make());
          }
        } catch (...) {
          done.set_exception(std::current_exception());
        }
      },
      boost::asio::detached);
  if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return fut.get();
}

}  // namespace lk::test
