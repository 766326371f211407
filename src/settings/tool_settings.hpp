// The settings that change how Larkspur reaches the network and runs
// yt-dlp: a yt-dlp of the user's own, a proxy for every request, and the
// browser whose cookies go with video downloads. Read from the settings
// record each time it is loaded or saved; every run reads the values in
// force at its start.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/json_util.hpp"

namespace lk {

struct ToolSettings {
  // "ytdlpPath" (or the older "ytDlpPath"), when not empty.
  std::optional<std::string> ytdlp_path;
  // "proxy"."url" (or a plain text "proxy"), when not empty.
  std::optional<std::string> proxy;
  // "searchCookiesBrowser" when "useBrowserCookiesForDownloads" is on.
  std::optional<std::string> download_cookies_browser;

  bool operator==(const ToolSettings&) const = default;
};

ToolSettings tool_settings_from(const json& settings);

// The browser of "searchCookiesBrowser" as yt-dlp names it ("chrome" for
// anything it does not know).
std::string cookie_browser_name(const json& settings);

// The current values, shared by every task.
class LiveToolSettings {
 public:
  void set(ToolSettings values) {
    std::lock_guard lock(m_);
    values_ = std::move(values);
  }
  ToolSettings get() const {
    std::lock_guard lock(m_);
    return values_;
  }

 private:
  mutable std::mutex m_;
  ToolSettings values_;
};

}  // namespace lk
