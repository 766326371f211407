// The back end's task runtime: an io_context run by a few threads for
// commands, downloads and I/O, plus a separate pool for blocking work (curl,
// hashing, file writes) that tasks hand off and await.
#pragma once

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lk {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ioc_; }
  asio::any_io_executor executor() { return ioc_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Stops accepting work and joins every thread. Idempotent.
  void shutdown();

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Runs `fn` on the blocking pool and resumes the awaiting task with its
// result (or exception) on the task's own executor.
//
// Written without a coroutine lambda or temporaries inside the co_await
// expression: g++ 12 destroys such temporaries twice.
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot out{};
  std::exception_ptr error;
  F* job = &fn;
  Slot* out_ptr = &out;
  std::exception_ptr* error_ptr = &error;
  auto initiate = [&pool, job, out_ptr, error_ptr](auto handler) {
    asio::post(pool, [job, out_ptr, error_ptr, handler = std::move(handler)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          (*job)();
          *out_ptr = true;
        } else {
          out_ptr->emplace((*job)());
        }
      } catch (...) {
        *error_ptr = std::current_exception();
      }
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    });
  };
  auto wait = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
  co_await std::move(wait);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out);
}

}  // namespace lk
