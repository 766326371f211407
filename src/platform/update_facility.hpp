// The updater as shell facilities ("shell.update_check",
// "shell.update_install"), shared by the window and the dev host: each call
// runs as a task on the runtime and replies from there.
#pragma once

#include <memory>

#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"
#include "update/updater.hpp"

namespace lk {

// Replies with the offer {version, currentVersion, date, body} or null.
void update_check_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply);
// Replies with null once the verified release is in place.
void update_install_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply);

}  // namespace lk
