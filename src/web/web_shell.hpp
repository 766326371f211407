// The shell facilities of a page in a browser: there is no native window,
// so theme and restart are accepted and do nothing visible, notifications go
// back to the page as an event, and "shell.face" tells the page where it
// runs ("devhost" or "server"; the window answers "window").
#pragma once

#include <memory>
#include <string_view>

#include "core/events.hpp"
#include "commands/shell.hpp"
#include "web/web_host.hpp"

namespace lk {

inline constexpr std::string_view kFaceFacility = "shell.face";

class WebShell final : public FacilityTable {
 public:
  WebShell(WebFace face, std::shared_ptr<EventSink> events);
};

}  // namespace lk
