// The page's own list of the contract (ui/src/shell/bridge.ts) against the
// back end's table: the same commands with the same argument keys, the same
// events. A command, an argument or an event added on one side only fails
// here, before a page calls what the back end does not know.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "commands/command_list.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

const std::string kBridge = std::string(LARKSPUR_SOURCE_DIR) + "/ui/src/shell/bridge.ts";

// The body of `export interface NAME { ... }` (braces balanced).
std::string interface_body(const std::string& text, const std::string& name) {
  const std::string head = "export interface " + name + " {";
  const auto at = text.find(head);
  if (at == std::string::npos) return {};
  int depth = 1;
  std::size_t i = at + head.size();
  const std::size_t begin = i;
  for (; i < text.size() && depth > 0; ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}') --depth;
  }
  return text.substr(begin, i - 1 - begin);
}

// The members at the top level of an interface body, each with its text.
std::map<std::string, std::string> members(const std::string& body) {
  std::map<std::string, std::string> out;
  const std::regex member(R"(^  '?([A-Za-z_.]+)'?\??:)");
  std::string current;
  std::size_t line_start = 0;
  while (line_start < body.size()) {
    const auto end = body.find('\n', line_start);
    const std::string line = body.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
    std::smatch m;
    if (std::regex_search(line, m, member)) {
      current = m[1];
      out[current] = line;
    } else if (!current.empty()) {
      out[current] += "\n" + line;
    }
    if (end == std::string::npos) break;
    line_start = end + 1;
  }
  return out;
}

// The argument keys of one command's entry: those of its `args: { ... }`.
std::set<std::string> argument_keys(const std::string& entry) {
  std::set<std::string> keys;
  const auto at = entry.find("args: {");
  if (at == std::string::npos) return keys;
  const auto end = entry.find('}', at);
  const std::string args = entry.substr(at + 7, end - at - 7);
  const std::regex key(R"(([A-Za-z_]+)\??:)");
  for (auto it = std::sregex_iterator(args.begin(), args.end(), key); it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1]);
  }
  return keys;
}

TEST(PageContract, ThePageKnowsEveryCommandAndEventAsTheBackEndDoes) {
  const std::string bridge = test::read_text(kBridge);
  ASSERT_FALSE(bridge.empty());

  std::map<std::string, std::set<std::string>> back_end;
  for (auto name : command_table().names()) {
    std::set<std::string> keys;
    for (const ArgDecl& a : command_table().find(name)->args) keys.insert(std::string(a.key));
    back_end[std::string(name)] = keys;
  }
  std::map<std::string, std::set<std::string>> page;
  for (const auto& [name, entry] : members(interface_body(bridge, "CommandMap"))) page[name] = argument_keys(entry);
  EXPECT_EQ(page, back_end);

  // The page's list of command names, used where it needs them at run time.
  const auto list_at = bridge.find("COMMAND_NAMES");
  ASSERT_NE(list_at, std::string::npos);
  const std::string list = bridge.substr(list_at, bridge.find("];", list_at) - list_at);
  std::set<std::string> listed;
  const std::regex quoted(R"('([a-z_]+)')");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1]);
  }
  std::set<std::string> names;
  for (const auto& [name, keys] : back_end) names.insert(name);
  EXPECT_EQ(listed, names);

  std::set<std::string> page_events;
  for (const auto& [name, entry] : members(interface_body(bridge, "EventMap"))) page_events.insert(name);
  std::set<std::string> events;
  for (auto name : event_names()) events.insert(std::string(name));
  EXPECT_EQ(page_events, events);
}

}  // namespace
}  // namespace lk
