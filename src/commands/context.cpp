/*
 * Derives each live value from one settings record and pushes it to the service that uses it.
 */
#include "commands/context.hpp"

#include "settings/settings_store.hpp"

namespace lk {

void apply_settings(const AppState& state, const json& settings) {
  // A null handle skips only its own step.
  if (state.tool_settings) state.tool_settings->set(tool_settings_from(settings));
  if (state.downloads) state.downloads->set_slot_limit(download_slots_from(settings));
  if (state.subscriptions) state.subscriptions->set_check_hours(subscription_check_hours(settings));
}

}  // namespace lk
