#include "devhost/setup_hooks.hpp"

namespace lk {

void install_devhost_shell_facilities(DevShell&, const std::shared_ptr<AppContext>&) {}

}  // namespace lk
