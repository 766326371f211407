// What the window shell itself offers the page (names beginning "shell."):
// the version, the native theme, the updater, restart. Answered by the
// platform layer, never by the command table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"

namespace lk {

inline constexpr std::string_view kAppVersion = LARKSPUR_VERSION;
inline constexpr std::string_view kShellPrefix = "shell.";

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

}  // namespace lk
