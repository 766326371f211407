// Splitting a child program's captured output into lines.
#pragma once

#include <string_view>

namespace lk {

// Calls `fn` with every line of `text`: split at line feeds, a carriage
// return right before the line feed dropped. A final line without a line
// feed counts; an empty text has no lines and a trailing line feed makes no
// extra empty line.
template <class F>
void for_each_output_line(std::string_view text, F&& fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    start = has_lf ? end + 1 : end;
  }
}

}  // namespace lk
