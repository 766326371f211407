// The user's preferences: one JSON object kept in memory by AppState and on
// disk in "settings.json" in the application folder. Keys are kept sorted;
// unknown keys are kept as they are.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

struct SettingsFiles {
  std::optional<std::filesystem::path> current;  // larkspur/settings.json
  std::optional<std::filesystem::path> legacy;   // reelkeeper-app/settings.json (read only)

  // The locations under the home folder (nothing when it is unknown).
  static SettingsFiles for_home();
};

// The default download folder: home/Downloads/YouTube, or ./downloads/YouTube
// when the home folder is unknown.
std::string default_download_path();

// The twelve default keys.
json default_settings();

// The parsed content of the current settings file, else of the legacy one
// (only when the current one cannot be read), else nothing.
std::optional<json> read_stored_settings(const SettingsFiles& files);
std::optional<json> read_stored_settings();

// The defaults with the stored object's top-level entries put over them.
json merge_settings(json defaults, const std::optional<json>& stored);

// The effective settings as `load_settings` computes them: defaults, stored
// value, "defaultQuality" moved to "preferredQuality" when only the former is
// there.
json compute_loaded_settings(const SettingsFiles& files);

// Text of the settings file: pretty-printed, two-space indents, sorted keys,
// no final line break.
Result<std::string> serialize_settings(const json& value);

// Creates the folder when needed and writes the file through a temporary
// file and a rename. Error texts are those of the save_settings command.
Result<void> write_settings_file(const SettingsFiles& files, const json& value);

// The most downloads that run at once, whatever the settings say: each is a
// yt-dlp and often an ffmpeg, and a server's pages may choose the number.
inline constexpr std::size_t kMaxDownloadSlots = 10;

// Number of download slots for a "maxConcurrentDownloads" value: a JSON
// non-negative integer is taken, within 1 and kMaxDownloadSlots; anything
// else gives 3.
std::size_t download_slots_from(const json& settings);

}  // namespace lk
