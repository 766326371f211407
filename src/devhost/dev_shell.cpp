/*
 * Fills the facility table with handlers that reply before they return: the version, a null
 * success for theme and restart, and a failure for both updater calls.
 */
#include "devhost/dev_shell.hpp"

namespace lk {

DevShell::DevShell() {
  set("shell.app_version", [](const json&, ReplyFn reply) { reply(Reply::success(std::string(kAppVersion))); });
  set("shell.set_theme", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  set("shell.restart", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  auto not_configured = [](const json&, ReplyFn reply) {
    reply(Reply::failure("The updater is not configured"));
  };
  set("shell.update_check", not_configured);
  set("shell.update_install", not_configured);
}

}  // namespace lk
