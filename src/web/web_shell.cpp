#include "web/web_shell.hpp"

#include <string>

namespace lk {

WebShell::WebShell(WebFace face, std::shared_ptr<EventSink> events) {
  set("shell.app_version", [](const json&, ReplyFn reply) { reply(Reply::success(std::string(kAppVersion))); });
  set("shell.set_theme", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  set("shell.restart", [](const json&, ReplyFn reply) { reply(Reply::success(nullptr)); });
  auto not_configured = [](const json&, ReplyFn reply) {
    reply(Reply::failure("The updater is not configured"));
  };
  set("shell.update_check", not_configured);
  set("shell.update_install", not_configured);
  set(std::string(kFaceFacility), [face](const json&, ReplyFn reply) {
    reply(Reply::success(face == WebFace::Serve ? "server" : "devhost"));
  });
  // No desktop here: the page gets the notification back as an event and
  // shows it as the browser's own notification, where the browser allows it.
  set(std::string(kNotifyFacility), [events = std::move(events)](const json& args, ReplyFn reply) {
    auto request = read_notify_request(args);
    if (!request) {
      reply(Reply::failure(request.error().message()));
      return;
    }
    if (events) events->emit(kNotificationEvent, notify_payload(*request));
    reply(Reply::success(nullptr));
  });
}

}  // namespace lk
