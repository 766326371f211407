/*
 * Delivers each event to the attached sinks and builds the JSON objects the events carry. The
 * hub's mutex guards only the sink list, so attaching, detaching and emitting can happen on
 * different threads.
 */
#include "app/events.hpp"

#include <algorithm>
#include <filesystem>

#include "core/paths.hpp"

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
    // Sinks are called from a copy, outside the lock, so one may attach or detach during delivery
    // without deadlock. A sink detached meanwhile may still get this event; the copy keeps it
    // alive.
    sinks = sinks_;
  }
  for (auto& s : sinks) s->emit(name, payload);
}

ojson progress_payload(std::string_view id, float progress, std::string_view speed, std::string_view eta,
                       const std::optional<std::string>& stage) {
  ojson j = ojson::object();
  j["id"] = id;
  // Widened directly to double, 0.1f would print as 0.10000000149011612.
  j["progress"] = shortest_float(progress);
  j["speed"] = speed;
  j["eta"] = eta;
  j["downloaded_bytes"] = 0;
  j["total_bytes"] = 0;
  // Without a stage the key is absent, not null.
  if (stage) j["stage"] = *stage;
  return j;
}

ojson complete_payload(std::string_view id, std::string_view path) {
  ojson j = ojson::object();
  j["id"] = id;
  j["path"] = path;
  std::filesystem::path p{std::string(path)};
  // "/music/a.mp3" gives "a.mp3"; "/music/" has no last part and gives an empty string.
  j["filename"] = p.has_filename() ? path_text(p.filename()) : std::string();
  return j;
}

ojson skipped_payload(std::string_view id, std::string_view path) {
  ojson j = ojson::object();
  j["id"] = id;
  j["path"] = path;
  return j;
}

ojson error_payload(std::string_view id, std::string_view error) {
  ojson j = ojson::object();
  j["id"] = id;
  j["error"] = error;
  return j;
}

ojson cancelled_payload(std::string_view id) {
  ojson j = ojson::object();
  j["id"] = id;
  return j;
}

ojson search_fallback_payload(std::string_view reason) {
  ojson j = ojson::object();
  j["reason"] = reason;
  return j;
}

}  // namespace lk
