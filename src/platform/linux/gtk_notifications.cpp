/*
 * Sends desktop notifications and answers the clicks on them. Sending puts action names and, for
 * the button, a file path into the notification; a click activates the action of that name on the
 * application, which opens the file's folder or brings the window forward. The actions must
 * therefore be installed on the same application that sends.
 */
#include "platform/linux/gtk_notifications.hpp"

#include <gio/gio.h>

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "core/log.hpp"
#include "platform/linux/window.hpp"

namespace lk::gtk {
namespace {

constexpr const char* kRevealAction = "reveal-file";
constexpr const char* kShowAction = "show-window";

void on_reveal(GSimpleAction*, GVariant* parameter, gpointer data) {
  const auto* actions = static_cast<const NotificationActions*>(data);
  if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  // Copied because the variant belongs to the caller, while the opener's coroutine and its log
  // lines still need the path after this handler has returned.
  std::string path = g_variant_get_string(parameter, nullptr);
  boost::asio::co_spawn(actions->executor, open_folder(path, actions->opener),
                        [path](std::exception_ptr e, Result<void> done) {
                          if (e) {
                            log_line(log_prefix::app, "could not show " + path + " in its folder");
                          } else if (!done) {
                            log_line(log_prefix::app, "could not show " + path + " in its folder: " + done.error().message());
                          }
                        });
}

void on_show(GSimpleAction*, GVariant*, gpointer data) {
  const auto* actions = static_cast<const NotificationActions*>(data);
  // The weak pointer is read through the shared slot at the time of the click, so a window put
  // there after the actions were installed is found too. The slot itself must not be null.
  if (auto w = actions->window->lock(); w && !w->closed()) w->show();
}

void add_action(GApplication* app, const char* name, const GVariantType* parameter, GCallback handler,
                const NotificationActions& actions) {
  GSimpleAction* action = g_simple_action_new(name, parameter);
  // Each action owns a copy of `actions`, which the closure's notifier deletes when the handler
  // goes away, for instance after another action of the same name has replaced this one.
  g_signal_connect_data(action, "activate", handler, new NotificationActions(actions),
                        +[](gpointer data, GClosure*) { delete static_cast<NotificationActions*>(data); },
                        GConnectFlags{});
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  g_object_unref(action);
}

}  // namespace

void install_notification_actions(GApplication* app, NotificationActions actions) {
  if (app == nullptr) return;
  add_action(app, kRevealAction, G_VARIANT_TYPE_STRING, G_CALLBACK(&on_reveal), actions);
  add_action(app, kShowAction, nullptr, G_CALLBACK(&on_show), actions);
}

Result<void> send_desktop_notification(GApplication* app, const NotifyRequest& request) {
  if (app == nullptr || !g_application_get_is_registered(app) || g_application_get_is_remote(app)) {
    return make_error("Desktop notifications need Larkspur on the session bus");
  }
  GNotification* n = g_notification_new(request.title.c_str());
  if (!request.body.empty()) g_notification_set_body(n, request.body.c_str());
  GIcon* icon = g_themed_icon_new("app.larkspur");
  g_notification_set_icon(n, icon);
  g_object_unref(icon);
  g_notification_set_default_action(n, (std::string("app.") + kShowAction).c_str());
  // A GVariant string must be UTF-8 and a Linux file name need not be, so a path with other bytes
  // sends the notification without its button.
  if (request.path && g_utf8_validate(request.path->c_str(), -1, nullptr)) {
    const bool label_ok = g_utf8_validate(request.reveal_label.c_str(), -1, nullptr) != FALSE;
    g_notification_add_button_with_target_value(n, label_ok ? request.reveal_label.c_str() : "Show in folder", (std::string("app.") + kRevealAction).c_str(),
                                                g_variant_new_string(request.path->c_str()));
  }
  // No id: every notification is its own (the page already sends one summary
  // for a burst of endings).
  g_application_send_notification(app, nullptr, n);
  g_object_unref(n);
  return {};
}

}  // namespace lk::gtk
