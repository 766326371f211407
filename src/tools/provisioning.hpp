// Making sure yt-dlp, deno and ffmpeg are there: the managed copy in the
// tool directory when it works, a fresh verified download, or a copy
// installed on the system; and keeping yt-dlp up to date.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/endpoints.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"
#include "tools/tool_platform.hpp"
#include "tools/release.hpp"
#include "settings/tool_settings.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {

// Everything provisioning reaches outside itself: folders, the platform's
// asset names, the servers, the network limits.
struct ToolEnv {
  ToolRoots roots;
  const ToolPlatform* platform = &current_tool_platform();
  std::string github_api = kGithubApi;
  std::string github_web = kGithubWeb;
  std::string ffmpeg_site = kFfmpegSite;
  ToolHttp http;
  // Where install_ytdlp saves "yt-dlp" (the working folder: ".").
  std::filesystem::path install_dir = ".";
  // The yt-dlp the user named in the settings, when one is named: used in
  // place of the managed and system copies when it is a program, and then
  // never updated by Larkspur.
  std::optional<std::filesystem::path> custom_ytdlp;
};

// The application's environment: its tool roots, the given endpoints and
// the user's tool settings.
ToolEnv tool_env(const Endpoints& endpoints, ToolRoots roots, boost::asio::thread_pool& pool,
                 const ToolSettings& settings = {});

// The reply of the ensure commands.
struct ToolRecord {
  bool installed = false;
  std::string source;  // "managed", "system", "custom" or "missing"
  std::string version;
  std::string path;
  // Something the user should know about how the tool was chosen (a custom
  // yt-dlp that is not a program); empty: nothing, and left off the wire.
  std::string notice;
};
ojson to_json(const ToolRecord& r);

struct UpdateCheck {
  bool has_update = false;
  std::string current;
  std::string latest;
};
ojson to_json(const UpdateCheck& c);

// yt-dlp. ensure_ytdlp fails only when the tool directory cannot be had;
// every other problem ends in a "system" or "missing" record.
boost::asio::awaitable<Result<ToolRecord>> ensure_ytdlp(const ToolEnv& env);
boost::asio::awaitable<bool> check_ytdlp(const ToolEnv& env);
boost::asio::awaitable<Result<UpdateCheck>> check_for_ytdlp_update(const ToolEnv& env);
// The new version; the copy in use stays until the new one is verified and runs.
boost::asio::awaitable<Result<std::string>> apply_ytdlp_update(const ToolEnv& env);
// The older installer: the verified latest release saved as "./yt-dlp".
boost::asio::awaitable<Result<std::string>> install_ytdlp(const ToolEnv& env);

// deno: managed, else a fresh download, else the system's.
boost::asio::awaitable<Result<ToolRecord>> ensure_deno(const ToolEnv& env);
// ffmpeg: managed, else the system's, else a fresh download.
boost::asio::awaitable<Result<ToolRecord>> ensure_ffmpeg(const ToolEnv& env);
// True when the ffmpeg yt-dlp would use answers "-version".
boost::asio::awaitable<Result<bool>> install_ffmpeg(const ToolEnv& env);

// apply_ytdlp_update while the settings name a yt-dlp of the user's own.
inline constexpr std::string_view CUSTOM_YTDLP_NOT_UPDATED =
    "The yt-dlp set in Settings is yours to update; Larkspur leaves it as it is";

inline constexpr std::string_view FFMPEG_NOT_FOUND =
    "ffmpeg not found. Please install it via your package manager (e.g. `brew install ffmpeg` on macOS).";

}  // namespace lk
