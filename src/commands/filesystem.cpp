// Settings and folder commands: load and save the settings, pick the
// download folder in the native chooser, show a folder or a finished file in
// the file manager.
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "core/async_sync.hpp"
#include "core/utf8.hpp"
#include "platform/folder_chooser.hpp"
#include "platform/opener.hpp"
#include "settings/settings_store.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

boost::asio::awaitable<CommandResult> load_settings(AppContext& ctx, const Args&) {
  // The file is read before the lock is taken; the lock only covers the swap.
  json merged = compute_loaded_settings(SettingsFiles::for_home());
  {
    auto held = co_await ctx.state.settings->lock();
    *held = merged;
    apply_settings(ctx.state, *held);
  }
  co_return ojson(merged);
}

boost::asio::awaitable<CommandResult> save_settings(AppContext& ctx, const Args& args) {
  // Memory first, and kept even when the write fails; the lock stays held
  // until the file is written so saves never interleave.
  auto held = co_await ctx.state.settings->lock();
  *held = args.any("settings");
  apply_settings(ctx.state, *held);
  auto written = write_settings_file(SettingsFiles::for_home(), *held);
  if (!written) co_return written.error();
  co_return ojson(nullptr);
}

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

boost::asio::awaitable<CommandResult> select_folder(AppContext&, const Args&) {
  auto chooser = current_folder_chooser();
  // Without a window there is nothing to choose with.
  if (!chooser) co_return make_error(kNoFolderSelected);
  auto chosen = co_await choose_folder(std::move(chooser), "Select Download Folder");
  if (!chosen) co_return make_error(kNoFolderSelected);
  co_return ojson(lossy_utf8(*chosen));
}

boost::asio::awaitable<CommandResult> open_folder_command(AppContext&, const Args& args) {
  auto started = co_await open_folder(args.str("path"), default_opener_programs());
  if (!started) co_return make_error("Failed to open folder: " + started.error().message());
  co_return ojson(nullptr);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add({"load_settings", {}, load_settings});
  table.add({"save_settings", {{"settings", ArgType::Any}}, save_settings});
  table.add({"select_folder", {}, select_folder});
  table.add({"open_folder", {{"path", ArgType::String}}, open_folder_command});
}

}  // namespace lk
