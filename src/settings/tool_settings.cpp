/*
 * Turns the loosely typed settings object into the values used for running yt-dlp. Missing, empty
 * or wrongly typed text becomes an unset optional, so callers have a single case to test.
 */
#include "settings/tool_settings.hpp"

namespace lk {

namespace {

std::optional<std::string> non_empty_text(const json& settings, const char* key) {
  const json* v = json_member(settings, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string text = v->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string cookie_browser_name(const json& settings) {
  const std::string wanted = json_str(settings, "searchCookiesBrowser");
  for (std::string_view name : {"edge", "brave", "safari", "firefox"}) {
    if (wanted == name) return wanted;
  }
  return "chrome";
}

ToolSettings tool_settings_from(const json& settings) {
  ToolSettings t;
  if (!settings.is_object()) return t;
  t.ytdlp_path = non_empty_text(settings, "ytdlpPath");
  // The older spelling counts only when the newer one is missing, empty or not text.
  if (!t.ytdlp_path) t.ytdlp_path = non_empty_text(settings, "ytDlpPath");
  if (const json* proxy = json_member(settings, "proxy")) {
    if (proxy->is_object()) {
      t.proxy = non_empty_text(*proxy, "url");
    } else {
      t.proxy = non_empty_text(settings, "proxy");
    }
  }
  // The browser is filled in only when this switch is on; otherwise it stays unset, whatever
  // browser is stored.
  if (json_bool(settings, "useBrowserCookiesForDownloads", false)) t.download_cookies_browser = cookie_browser_name(settings);
  return t;
}

}  // namespace lk
