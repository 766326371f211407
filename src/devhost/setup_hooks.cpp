#include "devhost/setup_hooks.hpp"

#include <filesystem>
#include <system_error>

#include "core/paths.hpp"
#include "platform/update_facility.hpp"
#include "update/updater.hpp"

namespace lk {

// The real updater, pointed at --update-endpoint and --update-pubkey. The
// dev host is not the program a release replaces, so a verified release is
// installed into the per-user folder instead ("updates/larkspur" under the
// application folder), never over the dev host itself.
void install_devhost_shell_facilities(FacilityTable& shell, const std::shared_ptr<AppContext>& ctx) {
  UpdaterConfig config;
  config.endpoint = ctx->endpoints.update_endpoint;
  config.public_key = ctx->endpoints.update_pubkey;
  config.current_version = std::string(kAppVersion);
  config.platform = updater_platform_key();
  config.ca_file = ctx->endpoints.ca_file;
  config.proxy = [live = ctx->state.tool_settings] { return live->get().proxy; };
  const auto base = app_data_dir().value_or(std::filesystem::temp_directory_path() / "larkspur");
  config.target = base / "updates" / "larkspur";
  auto updater = std::make_shared<Updater>(ctx->runtime.blocking_pool(), std::move(config));
  Runtime* runtime = &ctx->runtime;
  shell.set("shell.update_check",
            [runtime, updater](const json&, ReplyFn reply) { update_check_facility(*runtime, updater, std::move(reply)); });
  shell.set("shell.update_install", [runtime, updater](const json&, ReplyFn reply) {
    std::error_code ec;
    std::filesystem::create_directories(updater->config().target.parent_path(), ec);
    update_install_facility(*runtime, updater, std::move(reply));
  });
}

}  // namespace lk
