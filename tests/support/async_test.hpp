// Running a coroutine to completion from a plain test.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// Ends once `path` exists and holds something: a fake program's first sign
// of life (the pid file it writes), to race a task against. A file just
// made is still empty (a shell creates it, then writes the pid): a task
// abandoned then would kill the program before its pid is there to be read.
// Looks every 5 ms.
inline boost::asio::awaitable<void> until_exists(std::filesystem::path path) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::error_code ec;
  const auto written = [&] {
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size > 0;
  };
  while (!written()) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace lk::test
