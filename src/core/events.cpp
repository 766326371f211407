/*
 * Keeps a mutex-guarded list of sinks and hands each event to a snapshot of it, so a slow sink, or
 * one that attaches or detaches, never holds the lock.
 */
#include "core/events.hpp"

#include <algorithm>

namespace lk {

void EventHub::attach(std::shared_ptr<EventSink> sink) {
  std::lock_guard lk(m_);
  sinks_.push_back(std::move(sink));
}

void EventHub::detach(const std::shared_ptr<EventSink>& sink) {
  std::lock_guard lk(m_);
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void EventHub::emit(std::string_view name, const ojson& payload) {
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    std::lock_guard lk(m_);
    sinks = sinks_;
  }
  for (auto& s : sinks) s->emit(name, payload);
}

}  // namespace lk
