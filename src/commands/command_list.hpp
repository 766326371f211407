// The contract with the page, in one place: every command it can call (name,
// arguments, handler) and every event it receives.
#pragma once

#include <string_view>
#include <vector>

#include "commands/table.hpp"

namespace lk {

// The table of the application's commands.
const CommandTable& command_table();

// The name of every event the back end sends the page, the shell's own
// included; each is declared beside its payload builder.
std::vector<std::string_view> event_names();

}  // namespace lk
