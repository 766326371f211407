/*
 * Turns the stored settings, download index and download list into the state that commands and
 * download tasks share. build_app_state merges the settings first, because the slot count and the
 * tool settings are read from the result, then loads the index and the store, and last has
 * restore_downloads fill the table from both. apply_settings later pushes a changed settings
 * record into the tool settings and the semaphore that tasks already hold.
 */
#include "app/app_state.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "downloads/download_manager.hpp"
#include "settings/settings_store.hpp"

namespace lk {

StartupPaths StartupPaths::for_server() {
  StartupPaths p = for_home();
  // Only the index and the list move to the server's folder; the settings files stay those of
  // for_home. With no data folder, the index and list paths stay for_home's too.
  if (auto dir = app_data_dir()) {
    p.index_file = *dir / "serve" / "download-index.json";
    p.downloads_file = *dir / "serve" / "downloads.json";
  }
  return p;
}

StartupPaths StartupPaths::for_home() {
  StartupPaths p;
  auto files = SettingsFiles::for_home();
  p.settings_file = files.current;
  p.legacy_settings_file = files.legacy;
  p.index_file = DownloadIndex::default_file();
  p.downloads_file = DownloadStore::default_file();
  return p;
}

DownloadTable restore_downloads(DownloadStore& store, DownloadIndex& index) {
  const bool own = store.claim();
  std::vector<DownloadEntry> stored = store.load();
  // yt-dlp processes the previous session left running are stopped before
  // anything can resume, so no two ever write the same partial file. When
  // another Larkspur holds the list, they are its own running downloads.
  std::vector<ChildMark> marks;
  for (auto& e : stored) {
    if (e.child) marks.push_back(*e.child);
    // Cleared whoever holds the list, so no restored entry carries the mark of a process this
    // session did not start.
    e.child.reset();
  }
  if (own) {
    stop_stale_children(marks);
  } else if (!marks.empty()) {
    log_line(log_prefix::app, "the download list is in use by another Larkspur; its running downloads are left alone");
  }

  DownloadTable table;
  for (auto& e : stored) {
    DownloadRecord& r = e.record;
    if (r.status == DownloadStatus::Pending || r.status == DownloadStatus::Downloading) {
      r.status = DownloadStatus::Paused;
      r.speed.reset();
      r.eta.reset();
    }
    // Pending and downloading records are already paused at this point, so they count as resumable
    // here.
    const bool resumable = r.status != DownloadStatus::Completed && r.status != DownloadStatus::Skipped;
    if (resumable) {
      // Its output name stays its own, so no other download takes it.
      auto held = index.reserve_exact_name(e.request.output_path, e.stem, output_extension(e.request.format));
      // When the name cannot be reserved, the entry still enters the table, only without a
      // reservation.
      if (held) e.reservation = std::make_shared<FileNameReservation>(std::move(*held));
    }
    // The id is copied out because r refers into e, which is moved in the same call. Of two stored
    // entries with one id, the later replaces the earlier.
    std::string id = r.id;
    table.insert_or_assign(std::move(id), std::move(e));
  }
  return table;
}

void apply_settings(const AppState& state, const json& settings) {
  // A default AppState has tool settings but no semaphore yet, so each part is applied only if it
  // exists.
  if (state.tool_settings) state.tool_settings->set(tool_settings_from(settings));
  if (state.download_slots) state.download_slots->set_limit(download_slots_from(settings));
}

AppState build_app_state(const StartupPaths& paths) {
  json defaults = default_settings();
  if (const json* dl = json_member(defaults, "downloadPath"); dl != nullptr && dl->is_string()) {
    std::error_code ec;
    std::filesystem::create_directories(dl->get<std::string>(), ec);  // errors ignored
  }
  SettingsFiles files{paths.settings_file, paths.legacy_settings_file};
  json effective = merge_settings(std::move(defaults), read_stored_settings(files));
  const std::size_t slots = download_slots_from(effective);
  ToolSettings tools = tool_settings_from(effective);

  AppState st;
  // The settings are moved away here, which is why slots and tools are taken from them above.
  st.settings = std::make_shared<AsyncGuarded<json>>(std::move(effective));
  st.cancel_senders =
      std::make_shared<AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<AsyncEvent>>>>();
  st.download_slots = FifoSemaphore::create(slots);
  st.tool_settings->set(std::move(tools));
  st.download_index = DownloadIndex::load(paths.index_file);
  st.download_tasks = DownloadTasks::create();
  st.download_store = DownloadStore::create(paths.downloads_file);
  st.downloads = std::make_shared<AsyncGuarded<DownloadTable>>(restore_downloads(*st.download_store, *st.download_index));
  return st;
}

AppState build_app_state() { return build_app_state(StartupPaths::for_home()); }

}  // namespace lk
