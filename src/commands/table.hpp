// The command table: every command the page can call, with the arguments it
// takes. Arguments are checked here, in one place, before a handler runs, so
// a handler only reads values of the declared types.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/context.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

enum class ArgType { String, Bool, UInt, Any };

struct ArgDecl {
  std::string_view key;  // camelCase, as on the wire
  ArgType type;
  bool optional = false;
};

// The checked arguments of one call.
class Args {
 public:
  explicit Args(const json& obj) : obj_(obj) {}

  // Required arguments (present and of the declared type, checked already).
  std::string str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  const json& any(std::string_view key) const;

  // Optional arguments: nothing when absent or null.
  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  // An optional argument of any type: null when it is absent (or null).
  const json& opt_any(std::string_view key) const;
  // Whether the argument was given at all (null included).
  bool has(std::string_view key) const;

 private:
  const json& obj_;
};

using CommandResult = Result<ojson>;
using CommandHandler = std::function<boost::asio::awaitable<CommandResult>(AppContext&, const Args&)>;

struct Command {
  std::string_view name;
  std::vector<ArgDecl> args;
  CommandHandler handler;
};

class CommandTable {
 public:
  void add(Command command);
  // Exact match only: by length first, then the names of that length in order.
  const Command* find(std::string_view name) const;
  std::vector<std::string_view> names() const;

 private:
  static constexpr std::size_t kMaxNameLength = 64;
  std::vector<Command> commands_;
  std::array<std::vector<std::size_t>, kMaxNameLength + 1> by_length_{};
};

// Checks `args` against the command's declared arguments; the bridge's own
// rejection text when one is missing, null where required, or mistyped.
Result<void> check_args(const Command& command, const json& args);

}  // namespace lk
