// Where the back end's own HTTP requests go. The application always uses the
// production values; the dev host can point each at a loopback fixture. Links
// built for the user (watch links) and the rules that recognise YouTube links
// are not affected.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lk {

// The production addresses.
inline constexpr const char* kGithubApi = "https://api.github.com";
inline constexpr const char* kGithubWeb = "https://github.com";
inline constexpr const char* kYoutube = "https://www.youtube.com";
inline constexpr const char* kFfmpegSite = "https://evermeet.cx";

struct Endpoints {
  std::string github_api = kGithubApi;
  std::string github_web = kGithubWeb;
  std::string youtube = kYoutube;
  // The download site of ffmpeg builds for platforms whose ffmpeg does not
  // come from a GitHub release.
  std::string ffmpeg_site = kFfmpegSite;
  // An extra CA bundle trusted for the above (tests with self-signed servers).
  std::optional<std::string> ca_file;
  // Tests only: the folders searched for system-wide yt-dlp, deno and
  // ffmpeg instead of the platform's own (so a machine's installed copies do
  // not answer for a managed one).
  std::optional<std::vector<std::string>> system_tool_dirs;
  // The updater: release manifest address and minisign public key.
  std::string update_endpoint = LARKSPUR_UPDATE_ENDPOINT;
  std::string update_pubkey = LARKSPUR_UPDATE_PUBKEY;
};

// Limits that tests may shorten through the dev host.
struct Limits {
  std::chrono::milliseconds playlist_timeout{std::chrono::seconds(120)};
};

}  // namespace lk
