// The events the back end sends to the page, and the sink they go through.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.hpp"

namespace lk {

namespace event_name {
inline constexpr std::string_view download_progress = "download_progress";
inline constexpr std::string_view download_complete = "download_complete";
inline constexpr std::string_view download_skipped = "download_skipped";
inline constexpr std::string_view download_error = "download_error";
inline constexpr std::string_view download_cancelled = "download_cancelled";
inline constexpr std::string_view search_fallback = "search_fallback";
}  // namespace event_name

inline constexpr std::array<std::string_view, 6> kEventNames = {
    event_name::download_progress, event_name::download_complete, event_name::download_skipped,
    event_name::download_error,    event_name::download_cancelled, event_name::search_fallback};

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

// Payload builders, keys in the contract's order.
// `progress` goes out in its shortest decimal form.
ojson progress_payload(std::string_view id, float progress, std::string_view speed, std::string_view eta,
                       const std::optional<std::string>& stage);
ojson complete_payload(std::string_view id, std::string_view path);
ojson skipped_payload(std::string_view id, std::string_view path);
ojson error_payload(std::string_view id, std::string_view error);
ojson cancelled_payload(std::string_view id);
ojson search_fallback_payload(std::string_view reason);

}  // namespace lk
