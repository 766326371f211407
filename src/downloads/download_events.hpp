// The download events the page receives, by name, with their payloads (keys
// in the order the page reads them).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.hpp"

namespace lk {

namespace event_name {
inline constexpr std::string_view download_started = "download_started";
inline constexpr std::string_view download_progress = "download_progress";
inline constexpr std::string_view download_complete = "download_complete";
inline constexpr std::string_view download_skipped = "download_skipped";
inline constexpr std::string_view download_error = "download_error";
inline constexpr std::string_view download_cancelled = "download_cancelled";
}  // namespace event_name

inline constexpr std::array<std::string_view, 6> kDownloadEvents = {
    event_name::download_started,  event_name::download_progress, event_name::download_complete, event_name::download_skipped,
    event_name::download_error, event_name::download_cancelled};

// `progress` goes out in its shortest decimal form.
ojson progress_payload(std::string_view id, float progress, std::string_view speed, std::string_view eta,
                       const std::optional<std::string>& stage);
ojson complete_payload(std::string_view id, std::string_view path);
ojson skipped_payload(std::string_view id, std::string_view path);
// A download took its slot; `recovery` says what was repaired before this run.
ojson started_payload(std::string_view id, const std::optional<std::string>& recovery = std::nullopt);
// With the failure's kind and hint when known.
ojson error_payload(std::string_view id, std::string_view error, std::string_view kind = {},
                    std::string_view hint = {});
ojson cancelled_payload(std::string_view id);

}  // namespace lk
