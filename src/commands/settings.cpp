// Settings and folder commands: load and save the settings, pick the
// download folder in the native chooser, show a folder or a finished file in
// the file manager.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "core/async_sync.hpp"
#include "core/confined_dirs.hpp"
#include "core/utf8.hpp"
#include "commands/folder_chooser.hpp"
#include "settings/settings_store.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kSettingsNotAnObject = "Settings must be a JSON object";

// The settings' download folder, as text ("" when unset).
std::string download_path_of(const json& settings) {
  const json* p = json_member(settings, "downloadPath");
  return p != nullptr && p->is_string() ? p->get<std::string>() : std::string();
}

}  // namespace

namespace handlers {

Handler load_settings(AppContext& ctx, const Args&) {
  // The file is read before the lock is taken; the lock only covers the swap.
  json merged = compute_loaded_settings(SettingsFiles::for_home());
  // A server's pages download into its downloads folder, whatever folder the
  // desktop program of the same user keeps.
  if (ctx.served_root && !is_folder_inside(*ctx.served_root, download_path_of(merged))) {
    merged["downloadPath"] = ctx.served_root->string();
  }
  {
    auto held = co_await ctx.state.settings->lock();
    *held = merged;
    apply_settings(ctx.state, *held);
  }
  co_return ojson(merged);
}

}  // namespace handlers

namespace {

// Settings a server's pages may not change, whatever they send: the ones
// that choose a program to run (that would let a browser run any program on
// the server) and the ones that hand the server user's own browser cookies
// to YouTube.
constexpr std::string_view kServerKeptKeys[] = {"ytdlpPath", "ytDlpPath", "useBrowserCookiesForDownloads",
                                                "useBrowserCookiesForSearch", "searchCookiesBrowser"};

// What a server keeps of a browser's settings: the kept keys as the server
// has them, and a download folder only inside the served folder.
void keep_server_settings(const AppContext& ctx, const json& held, json& incoming) {
  for (auto key : kServerKeptKeys) {
    const std::string k(key);
    if (const json* kept = json_member(held, k)) {
      incoming[k] = *kept;
    } else {
      incoming.erase(k);
    }
  }
  if (!is_folder_inside(*ctx.served_root, download_path_of(incoming))) {
    const std::string before = download_path_of(held);
    incoming["downloadPath"] =
        is_folder_inside(*ctx.served_root, before) ? before : ctx.served_root->string();
  }
}

// A number of downloads at once within what Larkspur runs (the rest of the
// value, a text or a fraction, is left for the page to mend).
void bound_download_slots(json& settings) {
  if (!settings.is_object()) return;
  auto it = settings.find("maxConcurrentDownloads");
  if (it == settings.end()) return;
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > kMaxDownloadSlots) *it = kMaxDownloadSlots;
    if (it->get<std::uint64_t>() < 1) *it = 1;
  } else if (it->is_number_integer()) {
    *it = std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, static_cast<std::int64_t>(kMaxDownloadSlots));
  }
}

// The interface's language: "system" (the browser's list), "en" or "ro". Any
// other value (a browser may send one) is not kept: the page then follows
// the system's language.
void keep_known_language(json& settings) {
  if (!settings.is_object()) return;
  auto it = settings.find("language");
  if (it == settings.end()) return;
  static constexpr std::string_view kLanguages[] = {"system", "en", "ro"};
  const bool known = it->is_string() && std::find(std::begin(kLanguages), std::end(kLanguages),
                                                  it->get_ref<const std::string&>()) != std::end(kLanguages);
  if (!known) settings.erase(it);
}

}  // namespace

namespace handlers {

Handler save_settings(AppContext& ctx, const Args& args) {
  json incoming = args.any("settings");
  // A server keeps its settings file an object, whatever a browser sends.
  if (ctx.served_root && !incoming.is_object()) co_return make_error(std::string(kSettingsNotAnObject));
  // Memory first, and kept even when the write fails; the lock stays held
  // until the file is written so saves never interleave.
  auto held = co_await ctx.state.settings->lock();
  if (ctx.served_root) keep_server_settings(ctx, *held, incoming);
  bound_download_slots(incoming);
  keep_known_language(incoming);
  *held = std::move(incoming);
  apply_settings(ctx.state, *held);
  auto written = write_settings_file(SettingsFiles::for_home(), *held);
  if (!written) co_return written.error();
  co_return ojson(nullptr);
}

}  // namespace handlers

namespace {

constexpr const char* kNoFolderSelected = "No folder selected";

// Shows the chooser on the window's thread; the task waits for the answer
// without holding a runtime thread.
asio::awaitable<std::optional<std::string>> choose_folder(std::shared_ptr<FolderChooser> chooser, std::string title) {
  struct Outcome {
    std::mutex m;
    std::optional<std::string> chosen;
  };
  auto answered = AsyncEvent::create();
  auto outcome = std::make_shared<Outcome>();
  chooser->choose_folder(std::move(title), [answered, outcome](std::optional<std::string> chosen) {
    {
      std::lock_guard lock(outcome->m);
      outcome->chosen = std::move(chosen);
    }
    answered->set();
  });
  co_await answered->wait();
  std::lock_guard lock(outcome->m);
  co_return std::move(outcome->chosen);
}

}  // namespace

namespace handlers {

Handler select_folder(AppContext&, const Args&) {
  auto chooser = current_folder_chooser();
  // Without a window there is nothing to choose with.
  if (!chooser) co_return make_error(kNoFolderSelected);
  auto chosen = co_await choose_folder(std::move(chooser), "Select Download Folder");
  if (!chosen) co_return make_error(kNoFolderSelected);
  co_return ojson(lossy_utf8(*chosen));
}

namespace {

// Hands a path to the desktop's opener: never on a server, which has no
// desktop of the page's user to show it on. Errors begin "Failed to open " + what.
Handler open_on_desktop(AppContext& ctx, const DesktopOpen& open, std::string what, std::string_view missing,
                        std::string path) {
  if (ctx.served_root) co_return make_error("Failed to open " + what + ": not available on a server");
  if (!open) co_return make_error("Failed to open " + what + ": " + std::string(missing));
  auto opening = open(std::move(path));
  auto started = co_await std::move(opening);
  if (!started) co_return make_error("Failed to open " + what + ": " + started.error().message());
  co_return ojson(nullptr);
}

}  // namespace

Handler open_folder(AppContext& ctx, const Args& args) {
  return open_on_desktop(ctx, ctx.open_folder, "folder", "no file manager to show it in", args.str("path"));
}

Handler open_file(AppContext& ctx, const Args& args) {
  return open_on_desktop(ctx, ctx.open_file, "file", "no application to open it with", args.str("path"));
}

// The subfolders of a folder under the downloads folder (a server's, else
// the settings' own), for the page's folder picker. {"root", "path",
// "absolute", "folders"}; every refusal gets the same text.
Handler list_folders(AppContext& ctx, const Args& args) {
  std::filesystem::path root;
  if (ctx.served_root) {
    root = *ctx.served_root;
  } else {
    auto held = co_await ctx.state.settings->lock();
    root = download_path_of(*held);
  }
  if (root.empty()) co_return make_error(std::string(kNoSuchFolder));
  const std::string asked = args.opt_str("path").value_or("");
  // The awaited call in its own statement: g++ 12 destroys a co_await
  // expression's argument temporaries twice.
  auto list = [root, asked] { return list_folders_under(root, asked); };
  auto listed = run_blocking(ctx.runtime.blocking_pool(), std::move(list));
  auto listing = co_await std::move(listed);
  if (!listing) co_return listing.error();
  ojson folders = ojson::array();
  for (const auto& f : listing->folders) folders.push_back(lossy_utf8(f));
  ojson out = ojson::object();
  out["root"] = lossy_utf8(root.string());
  out["path"] = lossy_utf8(listing->path);
  out["absolute"] = lossy_utf8(listing->absolute.string());
  out["folders"] = std::move(folders);
  co_return out;
}

}  // namespace handlers

}  // namespace lk
