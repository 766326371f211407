// The sink the back end's events go through on their way to the page: each
// subsystem names its own events and builds their payloads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.hpp"

namespace lk {

// Fire and forget: the sender neither waits for nor learns about delivery.
// Implementations must be callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const ojson& payload) = 0;
};

// Fans events out to every attached sink (the window, dev-host sockets, tests).
class EventHub final : public EventSink {
 public:
  void attach(std::shared_ptr<EventSink> sink);
  void detach(const std::shared_ptr<EventSink>& sink);
  void emit(std::string_view name, const ojson& payload) override;

 private:
  std::mutex m_;
  std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace lk
