// The window program's entry: the start-up sequence, then the window's event
// loop on the calling (main) thread until the application exits.
#pragma once

#include <functional>
#include <memory>

#include "commands/dispatcher.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "settings/tool_settings.hpp"

namespace lk {

// The back end as the window uses it. The program's entry starts it once
// the window program knows it is the one instance of the session.
struct WindowBackEnd {
  Runtime* runtime = nullptr;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<EventHub> events;
  std::shared_ptr<const LiveToolSettings> tool_settings;  // the proxy the updater uses
  // The shutdown sequence, after the window has closed.
  std::function<void()> stop;
};

int run_window(int argc, char** argv, std::function<WindowBackEnd()> start_back_end);

}  // namespace lk
