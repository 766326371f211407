// What the dev host adds to a browser page's shell: the real updater, for
// the updater's tests.
#pragma once

#include <memory>

#include "commands/context.hpp"
#include "commands/shell.hpp"

namespace lk {

void install_devhost_shell_facilities(FacilityTable& shell, const std::shared_ptr<AppContext>& ctx);

}  // namespace lk
