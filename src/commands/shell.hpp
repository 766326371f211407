// What the window shell itself offers the page (names beginning "shell."):
// the version, the native theme, the updater, restart, desktop
// notifications. Answered by the platform layer, never by the command table.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/result.hpp"

namespace lk {

inline constexpr std::string_view kAppVersion = LARKSPUR_VERSION;
inline constexpr std::string_view kShellPrefix = "shell.";

// "shell.notify" {title, body, path?}: a desktop notification; with a path,
// its "Show in folder" button reveals that file. The dev host hands it back
// to the page as the event "shell.notification" with the same record.
inline constexpr std::string_view kNotifyFacility = "shell.notify";
inline constexpr std::string_view kNotificationEvent = "shell.notification";
// The window's focus changes: {focused}.
inline constexpr std::string_view kFocusEvent = "shell.focus";

struct NotifyRequest {
  std::string title;
  std::string body;
  std::optional<std::string> path;  // absent, null or empty: no button
  // The button's label, in the page's language (default "Show in folder").
  std::string reveal_label = "Show in folder";
};

// Reads the facility's arguments: a non-empty text "title", a text "body"
// (may be absent), a text "path" (may be absent or null). Texts are cut to
// a length a notification can show. An optional text "revealLabel" names
// the button that shows the file (the page's words for it).
Result<NotifyRequest> read_notify_request(const json& args);
// The event's payload: {title, body} and "path" when there is one.
ojson notify_payload(const NotifyRequest& request);

class ShellFacilities {
 public:
  virtual ~ShellFacilities() = default;
  // Always replies exactly once.
  virtual void call(std::string_view name, const json& args, ReplyFn reply) = 0;
};

// One facility: answers through `reply`, at once or later from any thread.
using FacilityHandler = std::function<void(const json& args, ReplyFn reply)>;

// The facilities by name, as both the window and the dev host offer them.
// Every call gets exactly one reply: the handler's own; or, when the handler
// throws before it answered, "Internal error in NAME: " + what it threw;
// or, when the handler drops its reply without ever answering, "NAME ended
// without an answer". An unknown name gets the dispatcher's unknown-command
// text.
class FacilityTable : public ShellFacilities {
 public:
  // Adds or replaces a facility.
  void set(std::string name, FacilityHandler handler);
  void call(std::string_view name, const json& args, ReplyFn reply) override;

 private:
  std::map<std::string, FacilityHandler, std::less<>> handlers_;
};

// How every call from the page is routed, whichever transport carries it:
// "shell." names to the shell's facilities, everything else to the command
// table. Replies exactly once.
void route_call(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view name, const json& args,
                ReplyFn reply);

}  // namespace lk
