#include "devhost/dev_shell.hpp"

namespace lk {

DevShell::DevShell(Endpoints endpoints) : endpoints_(std::move(endpoints)) {
  set("shell.app_version", [](const json&, ReplyFn reply) { reply(Reply::success(std::string(kAppVersion))); });
  set("shell.set_theme", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  set("shell.restart", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  auto not_configured = [](const json&, ReplyFn reply) {
    reply(Reply::failure("The updater is not configured"));
  };
  set("shell.update_check", not_configured);
  set("shell.update_install", not_configured);
}

void DevShell::set(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

void DevShell::call(std::string_view name, const json& args, ReplyFn reply) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(Reply::failure(unknown_command_text(name)));
    return;
  }
  try {
    it->second(args, std::move(reply));
  } catch (const std::exception& e) {
    // The reply callback was moved into the handler; nothing more to send.
  }
}

}  // namespace lk
