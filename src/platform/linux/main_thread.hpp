// The one way onto the window's thread: everything that must touch GTK or
// the web view from a runtime thread (command replies, events, the folder
// chooser) goes through post_to_main.
#pragma once

#include <functional>

namespace lk::gtk {

// Runs `fn` on the thread that runs the default GLib main context, from the
// next turn of its loop, even when called from that thread.
void post_to_main(std::function<void()> fn);

}  // namespace lk::gtk
