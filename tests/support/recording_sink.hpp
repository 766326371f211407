// An event sink that keeps every event, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"

namespace lk::test {

struct RecordedEvent {
  std::string name;
  ojson payload;
};

// Threads that emit append under m_, and readers get copies, so a test can look at the list while
// more events arrive.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const ojson& payload) override {
    std::lock_guard lk(m_);
    events_.push_back({std::string(name), payload});
    cv_.notify_all();
  }

  std::vector<RecordedEvent> events() {
    std::lock_guard lk(m_);
    return events_;
  }

  // Events of one download id, in order.
  std::vector<RecordedEvent> for_id(const std::string& id) {
    std::lock_guard lk(m_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.payload.is_object() && e.payload.value("id", "") == id) out.push_back(e);
    return out;
  }

  // Waits until `pred(events)` holds.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(m_);
    // The predicate runs with m_ held, once before sleeping and again after wake-ups, so events
    // emitted before the call count too. It must not call events() or for_id(), which would lock
    // the same mutex again. False means the limit passed.
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }

  std::optional<RecordedEvent> wait_event(const std::string& name, const std::string& id,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<RecordedEvent> found;
    // The result can be ignored: `found` stays empty on a timeout and otherwise holds a copy of
    // the first match.
    wait_for(
        [&](const std::vector<RecordedEvent>& evs) {
          for (const auto& e : evs)
            if (e.name == name && e.payload.value("id", "") == id) {
              found = e;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace lk::test
