// The page's own list of the contract (ui/src/shell/bridge.ts) against the
// back end's table: the same commands with the same argument keys, the same
// events. A command, an argument or an event added on one side only fails
// here, before a page calls what the back end does not know.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <string_view>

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

bool name_char(char c, const char* extra) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || std::string_view(extra).find(c) != std::string_view::npos;
}

// The name a member line declares: two spaces, an optional quote, the name,
// an optional quote and question mark, then a colon. Empty for other lines.
std::string member_name(const std::string& line) {
  if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') return {};
  std::size_t i = 2;
  if (line[i] == '\'') ++i;
  const std::size_t begin = i;
  while (i < line.size() && name_char(line[i], ".")) ++i;
  if (i == begin) return {};
  const std::string name = line.substr(begin, i - begin);
  if (i < line.size() && line[i] == '\'') ++i;
  if (i < line.size() && line[i] == '?') ++i;
  return i < line.size() && line[i] == ':' ? name : std::string{};
}

// Every word followed by an optional question mark and a colon.
std::set<std::string> keys_in(const std::string& text) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i < text.size();) {
    if (!name_char(text[i], "")) { ++i; continue; }
    const std::size_t begin = i;
    while (i < text.size() && name_char(text[i], "")) ++i;
    std::size_t j = i;
    if (j < text.size() && text[j] == '?') ++j;
    if (j < text.size() && text[j] == ':') keys.insert(text.substr(begin, i - begin));
  }
  return keys;
}

// Every lower-case name between single quotes.
std::set<std::string> quoted_names(const std::string& text) {
  std::set<std::string> names;
  for (std::size_t open = text.find('\''); open != std::string::npos; open = text.find('\'', open + 1)) {
    const auto close = text.find('\'', open + 1);
    if (close == std::string::npos) break;
    const std::string inside = text.substr(open + 1, close - open - 1);
    if (!inside.empty() && inside.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos) names.insert(inside);
    open = close;
  }
  return names;
}

// The members at the top level of an interface body, each with its text.
std::map<std::string, std::string> members(const std::string& body) {
  std::map<std::string, std::string> out;
  std::string current;
  std::size_t line_start = 0;
  while (line_start < body.size()) {
    const auto end = body.find('\n', line_start);
    const std::string line = body.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start);
    if (const std::string name = member_name(line); !name.empty()) {
      current = name;
      out[current] = line;
    } else if (!current.empty()) {
      out[current] += "\n" + line;
    }
    if (end == std::string::npos) break;
    line_start = end + 1;
  }
  return out;
}

// The argument keys of one command's entry: those of its `args: { ... }`, or
// of the interface it names (`args: StartDownloadArgs`).
std::set<std::string> argument_keys(const std::string& bridge, const std::string& entry) {
  const auto at = entry.find("args: ");
  if (at == std::string::npos) return {};
  std::size_t i = at + 6;
  if (i < entry.size() && entry[i] == '{') {
    const auto end = entry.find('}', i);
    return keys_in(entry.substr(i + 1, end - i - 1));
  }
  const std::size_t begin = i;
  while (i < entry.size() && name_char(entry[i], "")) ++i;
  return keys_in(interface_body(bridge, entry.substr(begin, i - begin)));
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
  for (const auto& [name, entry] : members(interface_body(bridge, "CommandMap"))) page[name] = argument_keys(bridge, entry);
  EXPECT_EQ(page, back_end);

  // The page's list of command names, used where it needs them at run time.
  const auto list_at = bridge.find("COMMAND_NAMES");
  ASSERT_NE(list_at, std::string::npos);
  const std::string list = bridge.substr(list_at, bridge.find("];", list_at) - list_at);
  const std::set<std::string> listed = quoted_names(list);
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
