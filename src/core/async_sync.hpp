// Asynchronous synchronisation for tasks on the runtime: a counting
// semaphore that serves waiters strictly in arrival order, a mutex built on
// it, a guarded value, and a one-shot event. Waiting never blocks a thread;
// a waiting task that is cancelled (for example by losing an `||` race)
// leaves the queue, and a permit handed to it at the same moment is given
// back when the permit object it receives is dropped.
//
// A task that races these waits against others with `||` must run on a
// strand (as every command and download task does): the branches of such a
// race share cancellation state that Asio does not guard across threads.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace lk {

namespace asio = boost::asio;
using boost::system::error_code;

namespace detail {

// A FIFO list of suspended waiters, each completed at most once, either by
// `complete_front`/`complete_all` or by its own cancellation.
class WaiterQueue {
 public:
  using Handler = asio::any_completion_handler<void(error_code)>;

  struct Waiter {
    // Boost 1.81's any_completion_handler move-assignment recurses forever;
    // only ever move-construct it.
    explicit Waiter(Handler h) : handler(std::move(h)) {}
    Handler handler;
    bool done = false;
  };

  // Called with `m` held: queues the handler; cancellation through `slot`
  // removes it and completes it with operation_aborted.
  void push(std::mutex& m, Handler handler, asio::cancellation_slot slot);
  // Called with `m` held: pops the first waiter, if any; the caller then
  // completes it with `complete` after releasing the lock.
  std::shared_ptr<Waiter> pop_front();
  std::list<std::shared_ptr<Waiter>> take_all();
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }

  static void complete(std::shared_ptr<Waiter> w, error_code ec);
  static void complete(Handler h, error_code ec);

 private:
  std::list<std::shared_ptr<Waiter>> list_;
};

// Erases a completion handler into one that, when called, posts the real
// handler to its own executor, so waiters are never resumed inline on the
// thread that releases them.
template <class H>
WaiterQueue::Handler wrap_posting(H handler) {
  auto ex = asio::get_associated_executor(handler, asio::system_executor());
  return WaiterQueue::Handler([h = std::move(handler), ex](error_code ec) mutable {
    asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
  });
}

}  // namespace detail

class FifoSemaphore;

// One held permit; released when destroyed.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  explicit SemaphorePermit(std::shared_ptr<FifoSemaphore> sem) : sem_(std::move(sem)) {}
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::move(o.sem_)) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  ~SemaphorePermit() { release(); }

  bool held() const { return sem_ != nullptr; }
  void release();

 private:
  std::shared_ptr<FifoSemaphore> sem_;
};

class FifoSemaphore : public std::enable_shared_from_this<FifoSemaphore> {
 public:
  // The largest number of permits the semaphore can count; larger requests
  // are clamped to it.
  static constexpr std::size_t kMaxPermits = (std::size_t{1} << 61) - 1;

  static std::shared_ptr<FifoSemaphore> create(std::size_t permits) {
    return std::shared_ptr<FifoSemaphore>(new FifoSemaphore(permits));
  }

  // Waits for a permit. Throws boost::system::system_error
  // (operation_aborted) when the waiting task is cancelled.
  asio::awaitable<SemaphorePermit> acquire();
  std::optional<SemaphorePermit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

  // Changes how many permits there are in all, at once: a higher limit
  // hands the new permits to waiters straight away; a lower one takes free
  // permits back and swallows as many later releases as it still lacks, so
  // holders keep theirs until they finish.
  void set_limit(std::size_t limit);
  std::size_t limit() const;

  // Low-level: completion-token form of acquire. On success the caller owns
  // one permit and must give it back with release_one.
  template <class Token>
  auto async_acquire(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler) {
          asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
          initiate(detail::wrap_posting(std::move(handler)), slot);
        },
        token);
  }
  void release_one();

 private:
  explicit FifoSemaphore(std::size_t permits)
      : permits_(permits > kMaxPermits ? kMaxPermits : permits), limit_(permits_) {}
  void initiate(detail::WaiterQueue::Handler handler, asio::cancellation_slot slot);

  mutable std::mutex m_;
  std::size_t permits_;
  std::size_t limit_;
  std::size_t owed_ = 0;  // releases still to swallow after a lowered limit
  detail::WaiterQueue waiters_;
};

// Mutual exclusion for tasks; waiters are served in arrival order.
class AsyncMutex {
 public:
  AsyncMutex() : sem_(FifoSemaphore::create(1)) {}
  asio::awaitable<SemaphorePermit> lock() { return sem_->acquire(); }

 private:
  std::shared_ptr<FifoSemaphore> sem_;
};

// A value that tasks reach only through an AsyncMutex.
template <class T>
class AsyncGuarded {
 public:
  class Lock {
   public:
    Lock(SemaphorePermit p, T* v) : permit_(std::move(p)), value_(v) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void unlock() { permit_.release(); }

   private:
    SemaphorePermit permit_;
    T* value_;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T initial) : value_(std::move(initial)) {}

  asio::awaitable<Lock> lock() {
    auto permit = co_await mutex_.lock();
    co_return Lock(std::move(permit), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

// A one-shot signal: once set it stays set; every waiter, present or later,
// completes. Used as the cancel channel of a download.
class AsyncEvent : public std::enable_shared_from_this<AsyncEvent> {
 public:
  static std::shared_ptr<AsyncEvent> create() { return std::shared_ptr<AsyncEvent>(new AsyncEvent()); }

  // Returns true when this call set it (false when it was already set).
  bool set();
  bool is_set() const;

  // Completes when the event is set. Throws system_error(operation_aborted)
  // when the waiting task is cancelled first.
  asio::awaitable<void> wait();

  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(error_code)>(
        [this](auto handler) {
          asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
          initiate(detail::wrap_posting(std::move(handler)), slot);
        },
        token);
  }

 private:
  AsyncEvent() = default;
  void initiate(detail::WaiterQueue::Handler handler, asio::cancellation_slot slot);

  mutable std::mutex m_;
  bool set_ = false;
  detail::WaiterQueue waiters_;
};

}  // namespace lk
