// Settings commands (and, with the window, the folder commands).
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "settings/settings_store.hpp"

namespace lk {
namespace {

boost::asio::awaitable<CommandResult> load_settings(AppContext& ctx, const Args&) {
  // The file is read before the lock is taken; the lock only covers the swap.
  json merged = compute_loaded_settings(SettingsFiles::for_home());
  {
    auto held = co_await ctx.state.settings->lock();
    *held = merged;
  }
  co_return ojson(merged);
}

boost::asio::awaitable<CommandResult> save_settings(AppContext& ctx, const Args& args) {
  // Memory first, and kept even when the write fails; the lock stays held
  // until the file is written so saves never interleave.
  auto held = co_await ctx.state.settings->lock();
  *held = args.any("settings");
  auto written = write_settings_file(SettingsFiles::for_home(), *held);
  if (!written) co_return written.error();
  co_return ojson(nullptr);
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.add({"load_settings", {}, load_settings});
  table.add({"save_settings", {{"settings", ArgType::Any}}, save_settings});
}

}  // namespace lk
