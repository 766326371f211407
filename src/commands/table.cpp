/*
 * Keeps the commands, finds them by name, checks a call's arguments against the declared ones and
 * reads the checked values. The order matters: check_args must have succeeded before a handler
 * uses the getters for required arguments, since those do not test what they read. The getters for
 * optional arguments can be used on an absent key.
 */
#include "commands/table.hpp"

#include <stdexcept>

namespace lk {

// at() throws for an absent key and get() for a value of another type.
std::string Args::str(std::string_view key) const { return obj_.at(std::string(key)).get<std::string>(); }
bool Args::boolean(std::string_view key) const { return obj_.at(std::string(key)).get<bool>(); }
// Dereferenced without a test: check_args accepts a UInt only when this same json_u64_value
// returns a number.
std::uint64_t Args::u64(std::string_view key) const { return *json_u64_value(obj_.at(std::string(key))); }
const json& Args::any(std::string_view key) const { return obj_.at(std::string(key)); }

std::optional<std::string> Args::opt_str(std::string_view key) const { return json_opt_str(obj_, key); }
std::optional<bool> Args::opt_bool(std::string_view key) const {
  const json* m = json_member(obj_, key);
  if (m != nullptr && m->is_boolean()) return m->get<bool>();
  return std::nullopt;
}
const json& Args::opt_any(std::string_view key) const {
  // Static, because the function returns a reference that must stay valid after the call.
  static const json null_value;
  const json* m = json_member(obj_, key);
  return m != nullptr ? *m : null_value;
}
bool Args::has(std::string_view key) const { return json_member(obj_, key) != nullptr; }
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const { return json_u64(obj_, key); }

void CommandTable::add(Command command) {
  // The length is also the index into by_length_, so this test keeps it within the array.
  if (command.name.empty() || command.name.size() > kMaxNameLength) throw std::logic_error("bad command name");
  if (find(command.name) != nullptr) throw std::logic_error("command registered twice");
  // Stores the index the command is about to get, so this must come before the push_back. An index
  // survives the growth of commands_, while a pointer returned by find does not: look commands up
  // after the last add.
  by_length_[command.name.size()].push_back(commands_.size());
  commands_.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.empty() || name.size() > kMaxNameLength) return nullptr;
  for (std::size_t i : by_length_[name.size()]) {
    if (commands_[i].name == name) return &commands_[i];
  }
  return nullptr;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  for (const auto& s : commands_) out.push_back(s.name);
  return out;
}

static const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::UInt: return "a non-negative integer";
    case ArgType::Any: return "a JSON value";
  }
  return "a value";
}

static const char* json_kind(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_float()) return "a fractional number";
  // A number held as an unsigned integer also counts as an integer, so only signed values are
  // tested for being below zero.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) return "a negative number";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

Result<void> check_args(const Command& command, const json& args) {
  // Starts with the backtick that closes the argument's name. A number for the string `url` of a
  // command `x` gives: invalid argument `url` for command `x`: expected a string, got a number.
  const std::string where = "` for command `" + std::string(command.name) + "`: ";
  if (!args.is_object()) {
    return make_error("invalid arguments for command `" + std::string(command.name) +
                      "`: expected an object of named arguments, got " + json_kind(args));
  }
  for (const ArgDecl& a : command.args) {
    const json* v = json_member(args, a.key);
    // For an argument of type Any, null is a value like others; only a key that is not there
    // counts as absent.
    const bool absent = v == nullptr || (v->is_null() && a.type != ArgType::Any);
    if (absent) {
      if (a.optional) continue;
      return make_error("invalid argument `" + std::string(a.key) + where + "missing required value");
    }
    bool ok = true;
    switch (a.type) {
      case ArgType::String: ok = v->is_string(); break;
      case ArgType::Bool: ok = v->is_boolean(); break;
      case ArgType::UInt: ok = json_u64_value(*v).has_value(); break;
      case ArgType::Any: ok = true; break;
    }
    if (!ok) {
      return make_error("invalid argument `" + std::string(a.key) + where + "expected " + type_name(a.type) +
                        ", got " + json_kind(*v));
    }
  }
  return {};
}

}  // namespace lk
