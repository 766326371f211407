// Facilities that subsystems add to the dev host's shell (the updater,
// notifications handed back to the page).
#pragma once

#include <memory>

#include "app/app_context.hpp"
#include "devhost/dev_shell.hpp"

namespace lk {

void install_devhost_shell_facilities(DevShell& shell, const std::shared_ptr<AppContext>& ctx);

}  // namespace lk
