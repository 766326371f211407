// The shell facilities as the dev host offers them: there is no native
// window, so theme and restart are accepted and do nothing visible.
#pragma once

#include "app/shell.hpp"

namespace lk {

class DevShell final : public FacilityTable {
 public:
  DevShell();
};

}  // namespace lk
