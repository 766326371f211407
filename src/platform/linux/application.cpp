/*
 * Answers the page's shell calls and opens, raises and closes the one GTK window. Calls arrive
 * through `route`, which passes them to `route_call` with the dispatcher and the shell table. That
 * table is built in the constructor, before a window exists, so its handlers share two slots that
 * `open_window` fills and `close_window` empties. Handlers that use the window or the GApplication
 * post their work to the main thread and reply from there.
 */
#include "platform/linux/application.hpp"

#include <gtk/gtk.h>

#include <map>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "commands/folder_chooser.hpp"
#include "platform/update_facility.hpp"
#include "platform/linux/gtk_folder_chooser.hpp"
#include "platform/linux/gtk_notifications.hpp"
#include "platform/linux/main_thread.hpp"

namespace lk::gtk {
namespace {

// What the window shell offers the page besides the commands.
std::shared_ptr<FacilityTable> window_facilities(Runtime& runtime, std::shared_ptr<Updater> updater,
                                                 std::shared_ptr<std::weak_ptr<Window>> window,
                                                 std::shared_ptr<GApplication*> notifier,
                                                 std::function<void()> restart) {
  auto table = std::make_shared<FacilityTable>();
  table->set("shell.app_version",
             [](const json&, ReplyFn reply) { reply(Reply::success(std::string(kAppVersion))); });
  table->set("shell.face", [](const json&, ReplyFn reply) { reply(Reply::success("window")); });
  table->set("shell.set_theme", [window](const json& args, ReplyFn reply) {
    const std::string theme = json_str(args, "theme");
    if (theme != "dark" && theme != "light") {
      reply(Reply::failure("shell.set_theme needs \"theme\": \"dark\" or \"light\""));
      return;
    }
    // A missing background follows the theme: "dark" alone gives #0c0a09, "light" alone #f7f5f2.
    const std::string background = json_str(args, "background", theme == "dark" ? "#0c0a09" : "#f7f5f2");
    post_to_main([slot = window, theme, background, reply = std::move(reply)] {
      // The slot is read when the posted task runs, not when the call came in, so a window closed
      // in between gives an error reply.
      auto w = slot->lock();
      if (!w || w->closed()) {
        reply(Reply::failure("The window is closed"));
        return;
      }
      auto done = w->set_theme(theme, background);
      reply(done ? Reply::success(nullptr) : Reply::failure(done.error().message()));
    });
  });
  Runtime* rt = &runtime;
  table->set("shell.update_check", [rt, updater](const json&, ReplyFn reply) {
    update_check_facility(*rt, updater, std::move(reply));
  });
  table->set("shell.update_install", [rt, updater](const json&, ReplyFn reply) {
    update_install_facility(*rt, updater, std::move(reply));
  });
  table->set("shell.restart", [restart = std::move(restart)](const json&, ReplyFn reply) {
    // Replies before the restart is even posted, since the page may be gone once it runs.
    reply(Reply::success(nullptr));
    post_to_main([restart] {
      if (restart) restart();
    });
  });
  table->set(std::string(kNotifyFacility), [notifier](const json& args, ReplyFn reply) {
    // A malformed request is refused here, without a trip to the main thread. The notifier pointer
    // is read only inside the posted task, so it is the one in force at that moment, null when no
    // application is set.
    auto request = read_notify_request(args);
    if (!request) {
      reply(Reply::failure(request.error().message()));
      return;
    }
    post_to_main([notifier, r = std::move(request).value(), reply = std::move(reply)] {
      auto sent = send_desktop_notification(*notifier, r);
      reply(sent ? Reply::success(nullptr) : Reply::failure(sent.error().message()));
    });
  });
  return table;
}

}  // namespace

ApplicationOptions production_options(const std::filesystem::path& program_file) {
  ApplicationOptions o;
  // Without a data folder `web_data_dir` stays unset, and `open_window` then gives the window no
  // data or cache folder.
  if (auto data = app_data_dir()) o.web_data_dir = *data / "webview";
  o.updater.endpoint = o.endpoints.update_endpoint;
  o.updater.public_key = o.endpoints.update_pubkey;
  o.updater.current_version = std::string(kAppVersion);
  o.updater.platform = updater_platform_key();
  o.updater.target = program_file;
  return o;
}

Application::Application(Runtime& runtime, std::shared_ptr<Dispatcher> dispatcher, std::shared_ptr<EventHub> events,
                         std::shared_ptr<const LiveToolSettings> tool_settings, ApplicationOptions options)
    : runtime_(runtime), options_(std::move(options)), hub_(std::move(events)), dispatcher_(std::move(dispatcher)) {
  if (options_.assets == nullptr) options_.assets = &embedded_assets();
  window_slot_ = std::make_shared<std::weak_ptr<Window>>();
  // Only an unset CA file is filled in from the endpoints; one given for the updater wins.
  if (options_.updater.ca_file == std::nullopt) options_.updater.ca_file = options_.endpoints.ca_file;
  // The proxy is looked up at each call, so a changed setting counts without a new updater. This
  // and the CA file must be set before the updater is made from these options.
  options_.updater.proxy = [live = std::move(tool_settings)] { return live->get().proxy; };
  auto updater = std::make_shared<Updater>(runtime_.blocking_pool(), options_.updater);
  notifier_ = std::make_shared<GApplication*>(nullptr);
  shell_ = window_facilities(runtime_, std::move(updater), window_slot_, notifier_, options_.restart);
}

Application::~Application() {
  if (window_) close_window();
}

void Application::route(const std::string& name, const json& args, ReplyFn reply) {
  // The observer gets the name before routing, so it also hears of calls that go on to fail.
  if (options_.call_observer) options_.call_observer(name);
  route_call(*dispatcher_, *shell_, name, args, std::move(reply));
}

void Application::open_window(GtkApplication* app) {
  // A second call only raises the open window. One that was closed but is still held here is
  // replaced by a new one.
  if (window_ && !window_->closed()) {
    window_->show();
    return;
  }
  WindowConfig config;
  config.assets = options_.assets;
  // Captures `this`, so the window must not make calls after this object is gone; the destructor
  // closes it first.
  config.on_call = [this](std::string name, json args, ReplyFn reply) { route(name, args, std::move(reply)); };
  auto ex = runtime_.executor();
  auto opener = options_.opener;
  // Holds copies of the executor and opener rather than `this`. A link that cannot be opened is
  // only logged; the page is not told.
  config.open_external = [ex, opener](std::string url) {
    if (auto started = open_url(ex, url, opener); !started) {
      log_line(log_prefix::app, "could not open " + url + ": " + started.error().message());
    }
  };
  if (options_.web_data_dir) {
    // With `web_data_dir` "/x/webview" the window gets "/x/webview/data" and "/x/webview/cache".
    config.data_dir = (*options_.web_data_dir / "data").string();
    config.cache_dir = (*options_.web_data_dir / "cache").string();
  }
  config.console_to_stdout = options_.console_to_stdout;
  window_ = Window::create(app, std::move(config));
  *window_slot_ = window_;
  // With a null `app` the notifier stays as it was and no notification actions are installed.
  if (app != nullptr) {
    *notifier_ = G_APPLICATION(app);
    install_notification_actions(G_APPLICATION(app), {runtime_.executor(), options_.opener, window_slot_});
  }
  window_sink_ = window_->event_sink();
  // The sink and the folder chooser are in place before the page loads, so its first calls and
  // events already find them.
  hub_->attach(window_sink_);
  set_folder_chooser(std::make_shared<GtkFolderChooser>(window_));
  window_->load_page();
  window_->show();
}

void Application::open_window_with(GtkApplication* app, const std::vector<std::string>& texts) {
  open_window(app);
  // `open_window` leaves `window_` set on both of its paths, so it can be used here unchecked.
  // Texts are pasted in the order given.
  for (const auto& text : texts) window_->paste_text(text);
}

void Application::close_window() {
  // The chooser and the event sink are let go before the window they serve. Emptying the slot
  // makes theme calls still queued for the main thread reply that the window is closed, even if
  // something else holds the window.
  set_folder_chooser(nullptr);
  if (window_sink_) hub_->detach(window_sink_);
  window_sink_.reset();
  window_.reset();
  window_slot_->reset();
  *notifier_ = nullptr;
}

}  // namespace lk::gtk
