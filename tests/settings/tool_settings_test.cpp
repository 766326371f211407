// What the settings record means for tool runs, and proxy passwords kept out
// of text people read.
#include <gtest/gtest.h>

#include "core/proxy_text.hpp"
#include "settings/tool_settings.hpp"

namespace lk {
namespace {

TEST(ToolSettings, ReadFromTheSettingsRecord) {
  struct Case {
    const char* settings;
    ToolSettings expected;
  } cases[] = {
      {R"({})", {}},
      {R"(null)", {}},
      {R"({"ytdlpPath": "/opt/yt-dlp", "proxy": {"url": "http://127.0.0.1:8080"}})",
       {std::string("/opt/yt-dlp"), std::string("http://127.0.0.1:8080"), std::nullopt}},
      // Empty means unset; the older key of the default record still counts.
      {R"({"ytdlpPath": "", "ytDlpPath": "/old/yt-dlp", "proxy": {"url": ""}})", {std::string("/old/yt-dlp"), std::nullopt, std::nullopt}},
      {R"({"proxy": "socks5://h:1"})", {std::nullopt, std::string("socks5://h:1"), std::nullopt}},
      {R"({"proxy": {"url": 5}, "ytdlpPath": ["x"]})", {}},
      // Download cookies: the search's browser choice, "chrome" for an unknown one.
      {R"({"useBrowserCookiesForDownloads": true, "searchCookiesBrowser": "firefox"})",
       {std::nullopt, std::nullopt, std::string("firefox")}},
      {R"({"useBrowserCookiesForDownloads": true, "searchCookiesBrowser": "netscape"})",
       {std::nullopt, std::nullopt, std::string("chrome")}},
      {R"({"useBrowserCookiesForDownloads": false, "useBrowserCookiesForSearch": true})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(tool_settings_from(json::parse(c.settings)), c.expected);
  }
}

TEST(ProxyText, ThePasswordNeverShows) {
  struct Case {
    std::optional<std::string> proxy;
    std::string text;
    std::string expected;
  } cases[] = {
      {std::nullopt, "failed via http://u:pw12@h:1", "failed via http://u:pw12@h:1"},
      {"http://h:1", "failed via http://h:1", "failed via http://h:1"},
      {"http://lark:s3cr3t@127.0.0.1:8080", "--proxy http://lark:s3cr3t@127.0.0.1:8080 failed",
       "--proxy http://lark:***@127.0.0.1:8080 failed"},
      // Printed apart from the user name, or twice.
      {"socks5h://lark:s3cr3t@h:1", "auth s3cr3t refused; lark:s3cr3t again", "auth *** refused; lark:*** again"},
      // A user without a password has nothing to hide.
      {"http://lark@h:1", "via http://lark@h:1", "via http://lark@h:1"},
      // An '@' in the path is not user information.
      {"http://h:1/a@b", "via http://h:1/a@b", "via http://h:1/a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_proxy_secret(c.text, c.proxy), c.expected);
  }
}

}  // namespace
}  // namespace lk
