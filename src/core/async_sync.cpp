/*
 * Suspends tasks in a FIFO list and completes their handlers when a permit or an event arrives.
 * Semaphore and event share one pattern: initiate completes at once or queues the handler under
 * the object's mutex, and a later release_one, set_limit or set removes waiters under that mutex
 * and completes them after unlocking. Cancellation takes the same mutex, so the done flag settles
 * which side completes a waiter. The semaphore has free permits only while nobody waits and no
 * release is owed.
 */
#include "core/async_sync.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>

namespace lk {
namespace detail {

void WaiterQueue::push(std::mutex& m, Handler handler, asio::cancellation_slot slot) {
  auto w = std::make_shared<Waiter>(std::move(handler));
  auto it = list_.insert(list_.end(), w);
  if (slot.is_connected()) {
    std::weak_ptr<Waiter> weak = w;
    // The iterator is valid only while done is false, since leaving the list sets done under the
    // same mutex. Testing it first keeps a cancellation that lost to a release from erasing a
    // removed node or completing twice.
    slot.assign([this, &m, weak, it](asio::cancellation_type) {
      auto self = weak.lock();
      if (!self) return;
      std::unique_lock lk(m);
      if (self->done) return;
      self->done = true;
      list_.erase(it);
      lk.unlock();
      complete(std::move(self->handler), asio::error::operation_aborted);
    });
  }
}

std::shared_ptr<WaiterQueue::Waiter> WaiterQueue::pop_front() {
  if (list_.empty()) return nullptr;
  auto w = list_.front();
  list_.pop_front();
  w->done = true;
  return w;
}

std::list<std::shared_ptr<WaiterQueue::Waiter>> WaiterQueue::take_all() {
  auto all = std::move(list_);
  list_.clear();
  for (auto& w : all) w->done = true;
  return all;
}

void WaiterQueue::complete(std::shared_ptr<Waiter> w, error_code ec) { complete(std::move(w->handler), ec); }

// Handlers are wrapped by wrap_posting, so this never resumes a waiter inline.
void WaiterQueue::complete(Handler h, error_code ec) { std::move(h)(ec); }

}  // namespace detail

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::move(o.sem_);
  }
  return *this;
}

void SemaphorePermit::release() {
  // Moving sem_ out first leaves it null, so a second release, or the destructor after one, gives
  // nothing back.
  if (auto s = std::move(sem_)) s->release_one();
}

void FifoSemaphore::initiate(detail::WaiterQueue::Handler handler, asio::cancellation_slot slot) {
  std::unique_lock lk(m_);
  if (waiters_.empty() && permits_ > 0) {
    --permits_;
    lk.unlock();
    detail::WaiterQueue::complete(std::move(handler), {});
    return;
  }
  waiters_.push(m_, std::move(handler), slot);
}

void FifoSemaphore::release_one() {
  std::unique_lock lk(m_);
  if (owed_ > 0) {
    --owed_;
    return;
  }
  if (auto w = waiters_.pop_front()) {
    // The permit passes straight to the longest waiter: nobody can overtake it.
    lk.unlock();
    detail::WaiterQueue::complete(std::move(w), {});
    return;
  }
  if (permits_ < kMaxPermits) ++permits_;
}

asio::awaitable<SemaphorePermit> FifoSemaphore::acquire() {
  // Keeps the semaphore alive while suspended, as the initiation and the cancellation handler hold
  // only its raw address.
  auto self = shared_from_this();
  co_await async_acquire(asio::use_awaitable);
  co_return SemaphorePermit(std::move(self));
}

std::optional<SemaphorePermit> FifoSemaphore::try_acquire() {
  std::lock_guard lk(m_);
  if (!waiters_.empty() || permits_ == 0) return std::nullopt;
  --permits_;
  return SemaphorePermit(shared_from_this());
}

// Keeps the limit equal to free plus held permits minus owed releases. With limit 5, 4 held and 1
// free, lowering to 2 takes the free one and owes 2; raising to 4 then only cancels that debt and
// wakes nobody.
void FifoSemaphore::set_limit(std::size_t limit) {
  if (limit > kMaxPermits) limit = kMaxPermits;
  std::unique_lock lk(m_);
  std::vector<std::shared_ptr<detail::WaiterQueue::Waiter>> woken;
  if (limit >= limit_) {
    std::size_t more = limit - limit_;
    const std::size_t forgiven = std::min(more, owed_);
    owed_ -= forgiven;
    more -= forgiven;
    while (more > 0) {
      auto w = waiters_.pop_front();
      if (!w) break;
      woken.push_back(std::move(w));
      --more;
    }
    permits_ += more;
  } else {
    std::size_t fewer = limit_ - limit;
    const std::size_t taken = std::min(fewer, permits_);
    permits_ -= taken;
    owed_ += fewer - taken;
  }
  limit_ = limit;
  lk.unlock();
  for (auto& w : woken) detail::WaiterQueue::complete(std::move(w), {});
}

std::size_t FifoSemaphore::limit() const {
  std::lock_guard lk(m_);
  return limit_;
}

std::size_t FifoSemaphore::available() const {
  std::lock_guard lk(m_);
  return permits_;
}

std::size_t FifoSemaphore::waiting() const {
  std::lock_guard lk(m_);
  return waiters_.size();
}

bool AsyncEvent::set() {
  std::unique_lock lk(m_);
  if (set_) return false;
  set_ = true;
  auto all = waiters_.take_all();
  lk.unlock();
  for (auto& w : all) detail::WaiterQueue::complete(std::move(w), {});
  return true;
}

bool AsyncEvent::is_set() const {
  std::lock_guard lk(m_);
  return set_;
}

void AsyncEvent::initiate(detail::WaiterQueue::Handler handler, asio::cancellation_slot slot) {
  std::unique_lock lk(m_);
  // Tested under the mutex that set holds while it empties the queue, so no waiter can join after
  // that and stay suspended.
  if (set_) {
    lk.unlock();
    detail::WaiterQueue::complete(std::move(handler), {});
    return;
  }
  waiters_.push(m_, std::move(handler), slot);
}

asio::awaitable<void> AsyncEvent::wait() {
  auto self = shared_from_this();
  co_await async_wait(asio::use_awaitable);
}

}  // namespace lk
