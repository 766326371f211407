#include "app/app_state.hpp"

#include <system_error>

#include "settings/settings_store.hpp"

namespace lk {

StartupPaths StartupPaths::for_home() {
  StartupPaths p;
  auto files = SettingsFiles::for_home();
  p.settings_file = files.current;
  p.legacy_settings_file = files.legacy;
  p.index_file = DownloadIndex::default_file();
  return p;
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

  AppState st;
  st.downloads = std::make_shared<AsyncGuarded<std::unordered_map<std::string, DownloadRecord>>>();
  st.settings = std::make_shared<AsyncGuarded<json>>(std::move(effective));
  st.cancel_senders =
      std::make_shared<AsyncGuarded<std::unordered_map<std::string, std::shared_ptr<AsyncEvent>>>>();
  st.download_slots = FifoSemaphore::create(slots);
  st.download_index = DownloadIndex::load(paths.index_file);
  return st;
}

AppState build_app_state() { return build_app_state(StartupPaths::for_home()); }

}  // namespace lk
