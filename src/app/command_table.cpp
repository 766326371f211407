#include "app/commands.hpp"

namespace lk {

// Every command group adds its commands here, once.
const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_settings_commands(t);
    register_tool_commands(t);
    register_video_commands(t);
    register_search_commands(t);
    register_playlist_commands(t);
    register_download_commands(t);
    return t;
  }();
  return table;
}

}  // namespace lk
