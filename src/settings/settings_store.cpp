/*
 * Loads, merges and saves the settings object. Loading takes the text of the current file or the
 * legacy one, parses it, renames an old key and lays the result over the built-in defaults; a file
 * that is missing or is not a JSON object yields the defaults alone. Saving writes only to the
 * current file. No state is held here, so each load reads the disk again.
 */
#include "settings/settings_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/async_sync.hpp"
#include "core/file_io.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace lk {

SettingsFiles SettingsFiles::for_home() {
  SettingsFiles f;
  // Without a known folder the path stays unset. Reading then treats it as a missing file, while
  // write_settings_file returns an error.
  if (auto d = settings_dir()) f.current = *d / "settings.json";
  if (auto d = legacy_app_dir()) f.legacy = *d / "settings.json";
  return f;
}

std::string default_download_path() {
  fs::path base = home_dir().value_or(fs::path("./downloads"));
  if (home_dir()) base /= "Downloads";
  return path_text(base / "YouTube");
}

json default_settings() {
  json s = json::object();
  s["downloadPath"] = default_download_path();
  s["preferredQuality"] = "best";
  s["defaultAudioFormat"] = "mp3";
  s["mp3Quality"] = "320cbr";
  s["embedMetadata"] = true;
  s["maxConcurrentDownloads"] = 3;
  s["theme"] = "dark";
  s["useBrowserCookiesForSearch"] = false;
  s["searchCookiesBrowser"] = "chrome";
  s["autoStartDownloads"] = true;
  s["embedThumbnail"] = true;
  s["notifications"] = json{{"enabled", true}};
  return s;
}

// An unset path, an unreadable file and invalid UTF-8 all give nothing, so each of them lets the
// caller try its next file.
static std::optional<std::string> read_utf8(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text || !is_valid_utf8(text.value())) return std::nullopt;
  return std::move(text).value();
}

std::optional<json> read_stored_settings(const SettingsFiles& files) {
  auto text = read_utf8(files.current);
  if (!text) text = read_utf8(files.legacy);
  if (!text) return std::nullopt;
  // The file was chosen by its text, before parsing, so a current file with broken JSON does not
  // bring the legacy one back.
  return parse_json(*text);
}

std::optional<json> read_stored_settings() { return read_stored_settings(SettingsFiles::for_home()); }

json merge_settings(json defaults, const std::optional<json>& stored) {
  if (!stored || !stored->is_object() || !defaults.is_object()) return defaults;
  // Whole values are replaced, not merged deeper: a stored "notifications" of {} drops the default
  // "enabled" inside it.
  for (auto it = stored->begin(); it != stored->end(); ++it) defaults[it.key()] = it.value();
  return defaults;
}

json compute_loaded_settings(const SettingsFiles& files) {
  json defaults = default_settings();
  auto stored = read_stored_settings(files);
  // Must come before the merge, because the defaults hold "preferredQuality" and would hide
  // whether the user had stored one. If both keys are stored, neither is touched.
  if (stored && stored->is_object() && !stored->contains("preferredQuality") &&
      stored->contains("defaultQuality")) {
    json moved = (*stored)["defaultQuality"];
    stored->erase("defaultQuality");
    (*stored)["preferredQuality"] = std::move(moved);
  }
  return merge_settings(std::move(defaults), stored);
}

Result<std::string> serialize_settings(const json& value) {
  try {
    // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
    // error result.
    return value.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

Result<void> write_settings_file(const SettingsFiles& files, const json& value) {
  if (!files.current) return make_error("Failed to get config directory");
  const fs::path dir = files.current->parent_path();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code cec;
    fs::create_directories(dir, cec);
    if (cec) return make_error("Failed to create config directory: " + os_error_text(cec.value()));
  }
  auto text = serialize_settings(value);
  if (!text) return make_error("Failed to serialize settings: " + text.error().message());
  fs::path temp = *files.current;
  temp += ".tmp";
  // Only the user may read it: a proxy address in it can carry a password.
  auto written = write_file_atomic(*files.current, temp, text.value(), 0600);
  if (!written) {
    std::error_code rm;
    // A failed write may leave the temporary file behind. The outcome of the removal is ignored so
    // that the write's own error is reported.
    fs::remove(temp, rm);
    return make_error("Failed to save settings: " + written.error().message());
  }
  return {};
}

std::size_t download_slots_from(const json& settings) {
  std::size_t n = 3;
  if (const json* m = json_member(settings, "maxConcurrentDownloads")) {
    if (auto v = json_u64_value(*m)) n = static_cast<std::size_t>(*v);
  }
  // A stored 0 becomes 1 and 25 becomes 10, while -1 or the text "5" leaves the 3 from above.
  return std::clamp<std::size_t>(n, 1, kMaxDownloadSlots);
}

}  // namespace lk
