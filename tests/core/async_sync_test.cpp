#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async_sync.hpp"
#include "support/async_test.hpp"
#include "support/eventually.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waiters queue up one after another while the only permit is held; they
// must get it in the order they asked, whatever thread releases it.
TEST(FifoSemaphore, ServesWaitersInArrivalOrder) {
  Runtime rt(4);
  auto sem = FifoSemaphore::create(1);
  auto first = sem->try_acquire();
  ASSERT_TRUE(first.has_value());

  std::mutex m;
  std::vector<int> order;
  std::atomic<int> queued{0};
  constexpr int kWaiters = 20;
  std::promise<void> all_done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kWaiters; ++i) {
    // Enqueue strictly one after another.
    while (static_cast<int>(sem->waiting()) != i) std::this_thread::yield();
    asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          {
            auto p = co_await sem->acquire();
            {
              std::lock_guard lk(m);
              order.push_back(i);
            }
            co_await sleep_for(1ms);
          }  // permit released before the last task reports
          if (++finished == kWaiters) all_done.set_value();
        },
        asio::detached);
  }
  while (static_cast<int>(sem->waiting()) != kWaiters) std::this_thread::yield();
  first.reset();  // hand the permit to the first waiter
  ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(sem->available(), 1u);
  (void)queued;
}

TEST(FifoSemaphore, CancelledWaiterLeavesTheQueueAndLosesNoPermit) {
  Runtime rt(2);
  auto sem = FifoSemaphore::create(1);
  auto held = sem->try_acquire();
  ASSERT_TRUE(held);
  auto cancel = AsyncEvent::create();

  std::promise<int> which;
  asio::co_spawn(
      asio::make_strand(rt.context()),
      [&]() -> asio::awaitable<void> {
        auto r = co_await (sem->acquire() || cancel->wait());
        which.set_value(static_cast<int>(r.index()));
      },
      asio::detached);
  while (sem->waiting() != 1) std::this_thread::yield();
  cancel->set();
  auto fut = which.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(fut.get(), 1);  // the cancel won
  EXPECT_EQ(sem->waiting(), 0u);
  held.reset();
  EXPECT_EQ(sem->available(), 1u);
}

// A permit handed over at the same moment the waiter is cancelled must come
// back: run the race many times and count permits afterwards.
TEST(FifoSemaphore, RaceBetweenReleaseAndCancelKeepsCount) {
  Runtime rt(4);
  auto sem = FifoSemaphore::create(1);
  for (int round = 0; round < 300; ++round) {
    auto held = sem->try_acquire();
    ASSERT_TRUE(held) << round;
    auto cancel = AsyncEvent::create();
    std::promise<void> done;
    asio::co_spawn(
        asio::make_strand(rt.context()),
        [&]() -> asio::awaitable<void> {
          auto r = co_await (sem->acquire() || cancel->wait());
          (void)r;  // whatever won, the permit (if any) is dropped here
          done.set_value();
        },
        asio::detached);
    while (sem->waiting() != 1) std::this_thread::yield();
    std::thread t([&] { cancel->set(); });
    held.reset();
    t.join();
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    // The task may still be dropping its permit on another thread.
    for (int i = 0; i < 1000 && sem->available() != 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sem->available(), 1u) << "round " << round;
  }
}

TEST(FifoSemaphore, CountsBeyondOnePermitAndClampsHugeCounts) {
  auto sem = FifoSemaphore::create(3);
  auto a = sem->try_acquire(), b = sem->try_acquire(), c = sem->try_acquire();
  EXPECT_TRUE(a && b && c);
  EXPECT_FALSE(sem->try_acquire());
  b.reset();
  EXPECT_TRUE(sem->try_acquire());
  auto huge = FifoSemaphore::create(static_cast<std::size_t>(-1));
  EXPECT_EQ(huge->available(), FifoSemaphore::kMaxPermits);
}

// A changed limit: raised, the new permits go to waiters at once (in their
// order); lowered, holders keep theirs and later releases are swallowed until
// the count fits the new limit.
TEST(FifoSemaphore, ANewLimitWakesWaitersOrHoldsBackReleases) {
  Runtime rt(1);  // one thread: waiters woken together run in the order they were woken
  auto sem = FifoSemaphore::create(1);
  std::optional<SemaphorePermit> held = sem->try_acquire();
  ASSERT_TRUE(held.has_value());

  std::mutex m;
  std::vector<int> started;
  std::atomic<int> ended{0};  // waiters whose permit has been given back
  std::vector<std::shared_ptr<AsyncEvent>> finish;
  for (int i = 0; i < 4; ++i) {
    finish.push_back(AsyncEvent::create());
    while (static_cast<int>(sem->waiting()) != i) std::this_thread::yield();
    asio::co_spawn(
        rt.executor(),
        [&, i, done = finish.back()]() -> asio::awaitable<void> {
          {
            auto permit = co_await sem->acquire();
            {
              std::lock_guard lk(m);
              started.push_back(i);
            }
            co_await done->wait();
          }
          ++ended;
        },
        asio::detached);
  }
  while (sem->waiting() != 4) std::this_thread::yield();
  auto started_now = [&] {
    std::lock_guard lk(m);
    return started;
  };
  // A step is over once `n` waiters have started and `e` have given their
  // permits back. A permit passes to a waiter within the call that frees it
  // (set_limit, or the release at a waiter's end), taking it off the queue:
  // so a start beyond these would show in waiting() at once.
  auto settle = [&](std::size_t n, int e) {
    EXPECT_TRUE(test::eventually([&] { return started_now().size() >= n && ended == e; }))
        << started_now().size() << " started, " << ended << " ended";
    EXPECT_EQ(sem->waiting(), 4 - n);
  };

  sem->set_limit(3);  // one held, two more now
  settle(2, 0);
  EXPECT_EQ(started_now(), (std::vector<int>{0, 1}));
  EXPECT_EQ(sem->limit(), 3u);

  sem->set_limit(1);  // three in use: two releases are owed
  held.reset();
  finish[0]->set();
  settle(2, 1);
  EXPECT_EQ(started_now(), (std::vector<int>{0, 1}));
  finish[1]->set();  // the third release fits the limit of one: waiter 2 starts
  settle(3, 2);
  EXPECT_EQ(started_now(), (std::vector<int>{0, 1, 2}));

  sem->set_limit(2);  // one running, one free slot: waiter 3 starts
  settle(4, 2);
  EXPECT_EQ(started_now(), (std::vector<int>{0, 1, 2, 3}));
  finish[2]->set();
  finish[3]->set();
  settle(4, 4);
  EXPECT_EQ(sem->available(), 2u);
}

TEST(AsyncMutex, ExcludesAndKeepsOrder) {
  Runtime rt(4);
  AsyncGuarded<std::vector<int>> guarded;
  // The test holds the lock while the tasks queue up; they start one after
  // another on one strand, so task i asks before task i + 1.
  auto held = test::run_sync(rt, [&]() { return guarded.lock(); });
  std::atomic<int> inside{0}, overlap{0}, asked{0}, finished{0};
  constexpr int kTasks = 50;
  std::promise<void> done;
  auto strand = asio::make_strand(rt.context());
  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        strand,
        [&, i]() -> asio::awaitable<void> {
          ++asked;
          auto v = co_await guarded.lock();
          if (++inside > 1) ++overlap;
          co_await sleep_for(1ms);
          v->push_back(i);
          --inside;
          v.unlock();
          if (++finished == kTasks) done.set_value();
        },
        asio::detached);
  }
  while (asked.load() != kTasks) std::this_thread::yield();
  held->push_back(-1);
  held.unlock();  // released on this thread, not the strand
  ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(overlap.load(), 0);
  std::vector<int> expected{-1};
  for (int i = 0; i < kTasks; ++i) expected.push_back(i);
  auto order = test::run_sync(rt, [&]() -> asio::awaitable<std::vector<int>> {
    auto v = co_await guarded.lock();
    co_return *v;
  });
  EXPECT_EQ(order, expected);
}

TEST(AsyncEvent, WakesWaitersBeforeAndAfterSet) {
  Runtime rt(2);
  auto ev = AsyncEvent::create();
  std::promise<void> early;
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        co_await ev->wait();
        early.set_value();
      },
      asio::detached);
  EXPECT_TRUE(ev->set());
  EXPECT_FALSE(ev->set());
  ASSERT_EQ(early.get_future().wait_for(5s), std::future_status::ready);
  test::run_sync(rt, [&]() -> asio::awaitable<void> { co_await ev->wait(); });
}

TEST(AsyncEvent, TimerWinsWhenNotSet) {
  Runtime rt(2);
  auto ev = AsyncEvent::create();
  auto idx = test::run_sync(rt, [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (ev->wait() || sleep_for(20ms));
    co_return r.index();
  });
  EXPECT_EQ(idx, 1u);
  EXPECT_FALSE(ev->is_set());
}

}  // namespace
}  // namespace lk
