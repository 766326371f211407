// Desktop notifications through the application's GApplication
// (g_application_send_notification): the desktop's notification service
// shows them, and their actions come back to the application as the
// actions "app.reveal-file" (the "Show in folder" button) and
// "app.show-window" (a click on the notification).
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "commands/shell.hpp"
#include "core/result.hpp"
#include "platform/opener.hpp"

typedef struct _GApplication GApplication;

namespace lk::gtk {

class Window;

// What the notification actions need: where to start the opener, and the
// window to bring forward.
struct NotificationActions {
  boost::asio::any_io_executor executor;
  OpenerPrograms opener;
  std::shared_ptr<std::weak_ptr<Window>> window;
};

// Window's thread: adds (or replaces) the two actions on `app`.
void install_notification_actions(GApplication* app, NotificationActions actions);

// Window's thread: sends the notification. Fails when `app` is missing or
// not registered on the session bus (the desktop cannot be reached then).
Result<void> send_desktop_notification(GApplication* app, const NotifyRequest& request);

}  // namespace lk::gtk
