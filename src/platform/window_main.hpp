// The window program's entry: the start-up sequence, then the window's event
// loop on the calling (main) thread until the application exits.
#pragma once

namespace lk {

int run_window(int argc, char** argv);

}  // namespace lk
