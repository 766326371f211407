/*
 * Builds the JSON object sent with each download event; the functions share no state, and the
 * caller pairs each object with its event name. An optional value that is missing leaves its key
 * out instead of sending null.
 */
#include "downloads/download_events.hpp"

#include <filesystem>

#include "core/paths.hpp"

namespace lk {

ojson progress_payload(std::string_view id, float progress, std::string_view speed, std::string_view eta,
                       const std::optional<std::string>& stage) {
  ojson j = ojson::object();
  j["id"] = id;
  // Plain widening to double would send 42.3f as 42.29999923706055.
  j["progress"] = shortest_float(progress);
  j["speed"] = speed;
  j["eta"] = eta;
  j["downloaded_bytes"] = 0;
  j["total_bytes"] = 0;
  if (stage) j["stage"] = *stage;
  return j;
}

ojson complete_payload(std::string_view id, std::string_view path) {
  ojson j = ojson::object();
  j["id"] = id;
  j["path"] = path;
  std::filesystem::path p{std::string(path)};
  // A path ending in a slash, or an empty one, has no last component and gives an empty name.
  j["filename"] = p.has_filename() ? path_text(p.filename()) : std::string();
  return j;
}

ojson skipped_payload(std::string_view id, std::string_view path) {
  ojson j = ojson::object();
  j["id"] = id;
  j["path"] = path;
  return j;
}

ojson started_payload(std::string_view id, const std::optional<std::string>& recovery) {
  ojson j = ojson::object();
  j["id"] = id;
  if (recovery) j["recovery"] = *recovery;
  return j;
}

ojson error_payload(std::string_view id, std::string_view error, std::string_view kind, std::string_view hint) {
  ojson j = ojson::object();
  j["id"] = id;
  j["error"] = error;
  if (!kind.empty()) j["errorKind"] = kind;
  if (!hint.empty()) j["errorHint"] = hint;
  return j;
}

ojson cancelled_payload(std::string_view id) {
  ojson j = ojson::object();
  j["id"] = id;
  return j;
}

}  // namespace lk
