// The application as the window program assembles it over the back end's
// dispatcher and event hub: the shell facilities the page reaches under
// "shell." names, the folder chooser and the one window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assets.hpp"
#include "commands/dispatcher.hpp"
#include "core/events.hpp"
#include "commands/shell.hpp"
#include "core/runtime.hpp"
#include "settings/tool_settings.hpp"
#include "platform/opener.hpp"
#include "update/updater.hpp"
#include "platform/linux/window.hpp"

typedef struct _GApplication GApplication;

namespace lk::gtk {

struct ApplicationOptions {
  const AssetSource* assets = nullptr;  // null: the page built into the program
  // Local storage and cache of the web view; none: kept in memory only.
  std::optional<std::filesystem::path> web_data_dir;
  Endpoints endpoints;
  UpdaterConfig updater;
  OpenerPrograms opener = default_opener_programs();
  bool console_to_stdout = false;
  // What "shell.restart" does (on the window's thread).
  std::function<void()> restart;
  // Sees the name of every call from the page before it is routed (diagnostics, tests).
  std::function<void(const std::string& name)> call_observer;
};

// The program's production options: the embedded page, the updater's build
// settings, the running program file as the update target.
ApplicationOptions production_options(const std::filesystem::path& program_file);

class Application {
 public:
  // May run on any thread: builds everything that does not touch GTK.
  // `tool_settings` gives the proxy the updater uses.
  Application(Runtime& runtime, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<EventHub> events,
              std::shared_ptr<const LiveToolSettings> tool_settings, ApplicationOptions options);
  ~Application();

  // Window's thread: creates the window (once) and shows the page; a second
  // call only brings the window forward.
  void open_window(GtkApplication* app);
  // Window's thread: opens or raises the window and hands each text to the
  // page as if the user pasted it (links given on the command line).
  void open_window_with(GtkApplication* app, const std::vector<std::string>& texts);
  // Window's thread: detaches the window from the back end and closes it.
  void close_window();

  std::shared_ptr<Window> window() const { return window_; }
  const std::shared_ptr<EventHub>& events() const { return hub_; }
  // The "shell." facilities (tests may replace one).
  const std::shared_ptr<FacilityTable>& shell() const { return shell_; }
  // How a call from the page is routed: "shell." names to the shell
  // facilities, everything else to the command table.
  void route(const std::string& name, const json& args, ReplyFn reply);

 private:
  Runtime& runtime_;
  ApplicationOptions options_;
  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<FacilityTable> shell_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<EventSink> window_sink_;
  std::shared_ptr<std::weak_ptr<Window>> window_slot_;
  // The application the window belongs to, which sends desktop notifications
  // (window's thread only; null while there is none).
  std::shared_ptr<GApplication*> notifier_;
};

}  // namespace lk::gtk
