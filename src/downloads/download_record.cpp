/*
 * Turns a download's status, times and whole record into the text that goes out as JSON, and reads
 * the times back. to_json uses the two writers above it, to_string for the status and rfc3339_utc
 * for both times. The store builds its file entries on that same JSON, so a key or time format
 * changed here must also be changed where the store reads it.
 */
#include "downloads/download_record.hpp"

#include <ctime>
#include <cstdio>

namespace lk {

std::string_view to_string(DownloadStatus s) {
  switch (s) {
    case DownloadStatus::Pending: return "pending";
    case DownloadStatus::Downloading: return "downloading";
    case DownloadStatus::Paused: return "paused";
    case DownloadStatus::Completed: return "completed";
    case DownloadStatus::Failed: return "failed";
    case DownloadStatus::Cancelled: return "cancelled";
    case DownloadStatus::Skipped: return "skipped";
  }
  return "pending";
}

bool is_final(DownloadStatus s) {
  return s == DownloadStatus::Completed || s == DownloadStatus::Failed ||
         s == DownloadStatus::Cancelled || s == DownloadStatus::Skipped;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast cuts towards zero, which is upwards for times before 1970. A time of -0.25 s gives
  // second 0, and stepping back to -1 leaves 750000 microseconds instead of a negative fraction.
  if (secs > t) secs -= seconds(1);
  auto micros = duration_cast<microseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339_utc(std::string_view text) {
  int y, mo, d, h, mi, s, n = 0;
  const std::string t(text);
  // The widths are only upper limits, so the length is checked as well: "2026-1-15T02:11:34" fills
  // all six fields but ends at 18, not 19.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || n != 19)
    return std::nullopt;
  long long micros = 0;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (digits < 6) micros = micros * 10 + (t[i] - '0');
      ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    // Pads a short fraction to microseconds: ".5" gives 5 after one digit, and five more rounds
    // make it 500000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  if (i + 1 != t.size() || t[i] != 'Z') return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t secs = timegm(&tm);
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::microseconds(micros);
}

ojson to_json(const DownloadRecord& r) {
  auto opt_num = [](const std::optional<double>& v) { return v ? finite_or_null(*v) : ojson(nullptr); };
  ojson j = ojson::object();
  j["id"] = r.id;
  j["url"] = r.url;
  j["title"] = r.title;
  j["format"] = r.format;
  j["quality"] = r.quality;
  j["status"] = std::string(to_string(r.status));
  j["progress"] = shortest_float(r.progress);
  j["speed"] = json_or_null(r.speed);
  j["eta"] = json_or_null(r.eta);
  j["filePath"] = json_or_null(r.file_path);
  j["error"] = json_or_null(r.error);
  j["totalSize"] = opt_num(r.total_size);
  j["downloadedSize"] = opt_num(r.downloaded_size);
  j["createdAt"] = rfc3339_utc(r.created_at);
  j["completedAt"] = r.completed_at ? ojson(rfc3339_utc(*r.completed_at)) : ojson(nullptr);
  if (r.error_kind) j["errorKind"] = *r.error_kind;
  if (r.error_hint) j["errorHint"] = *r.error_hint;
  if (r.recovery) j["recovery"] = *r.recovery;
  return j;
}

}  // namespace lk
