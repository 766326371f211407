// What every command handler gets: the runtime, the shared state, the
// outside endpoints and the event sink.
#pragma once

#include <memory>

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "app/events.hpp"
#include "core/runtime.hpp"

namespace lk {

struct AppContext {
  Runtime& runtime;
  AppState state;
  Endpoints endpoints;
  Limits limits;
  std::shared_ptr<EventSink> events;
};

}  // namespace lk
