/*
 * Builds the whole line in memory first, then writes it to standard error, resuming after a short
 * or interrupted write; any other error silently drops the rest of the line.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lk {

void log_line(std::string_view prefix, std::string_view message) {
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix);
  line.append(message);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace lk
