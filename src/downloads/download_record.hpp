// The back end's record of one download, as `get_downloads` returns it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.hpp"

namespace lk {

enum class DownloadStatus { Pending, Downloading, Paused, Completed, Failed, Cancelled, Skipped };

std::string_view to_string(DownloadStatus s);
bool is_final(DownloadStatus s);

struct DownloadRecord {
  std::string id;
  std::string url;
  std::string title;
  std::string format;
  std::string quality;
  DownloadStatus status = DownloadStatus::Pending;
  float progress = 0;  // percent, as yt-dlp printed it
  std::optional<std::string> speed;
  std::optional<std::string> eta;
  std::optional<std::string> file_path;
  std::optional<std::string> error;
  // A failure's kind (a name of failure_name) and what the user can do.
  std::optional<std::string> error_kind;
  std::optional<std::string> error_hint;
  // What Larkspur did by itself before running it again ("Updated yt-dlp
  // and retried").
  std::optional<std::string> recovery;
  std::optional<double> total_size;
  std::optional<double> downloaded_size;
  std::chrono::system_clock::time_point created_at{};
  std::optional<std::chrono::system_clock::time_point> completed_at;
};

// RFC 3339 in UTC with a "Z", e.g. "2026-12-15T02:11:34.123456Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// "2026-12-15T02:11:34.123456Z" (fraction optional) back to a time point.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_utc(std::string_view text);

// The wire form: camelCase keys in the contract's order, then the failure's
// kind and hint and the recovery, only when there are any.
ojson to_json(const DownloadRecord& r);

}  // namespace lk
