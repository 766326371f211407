// The program's entry: the start-up sequence, then the window's event loop on
// the calling (main) thread until the application exits.
#pragma once

namespace lk {

int run(int argc, char** argv);

}  // namespace lk
