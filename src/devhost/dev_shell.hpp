// The shell facilities as the dev host offers them: there is no native
// window, so theme and restart are accepted and do nothing visible.
#pragma once

#include "app/endpoints.hpp"
#include "app/shell.hpp"

namespace lk {

class DevShell final : public FacilityTable {
 public:
  explicit DevShell(Endpoints endpoints);

 private:
  Endpoints endpoints_;
};

}  // namespace lk
