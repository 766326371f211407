// What the window shell itself offers the page (names beginning "shell."):
// the version, the native theme, the updater, restart. Answered by the
// platform layer, never by the command table.
#pragma once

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

}  // namespace lk
