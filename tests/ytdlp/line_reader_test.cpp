// Reading a child's output line by line from a real pipe: lines across
// reads, and the limit on a line that never ends, which must hold however
// much the writer sends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/this_coro.hpp>

#include "support/async_test.hpp"
#include "ytdlp/line_reader.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

struct Outcome {
  std::vector<std::string> lines;
  std::optional<std::string> error;
  std::size_t max_buffered = 0;
};

// Feeds `chunks` (then `repeat` copies of `tail`) into a pipe from a thread,
// and reads it with a LineReader of limit `max_line` until the end or an error.
Outcome read_through_pipe(const std::vector<std::string>& chunks, const std::string& tail, std::size_t repeat,
                          std::size_t max_line) {
  // The reader may stop before the writer does (as the program itself,
  // this test takes a write to a closed pipe as an error, not a signal).
  ::signal(SIGPIPE, SIG_IGN);
  Runtime rt{2, 1};
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&, w = fds[1]] {
    auto put = [w](const std::string& s) {
      std::size_t off = 0;
      while (off < s.size()) {
        ssize_t n = ::write(w, s.data() + off, s.size() - off);
        if (n <= 0) return false;  // the reader is gone
        off += static_cast<std::size_t>(n);
      }
      return true;
    };
    bool open = true;
    for (const auto& c : chunks) open = open && put(c);
    for (std::size_t i = 0; open && i < repeat; ++i) open = put(tail);
    ::close(w);
  });
  Outcome out;
  test::run_sync(rt, [&]() -> asio::awaitable<void> {
    asio::readable_pipe pipe(co_await asio::this_coro::executor, fds[0]);
    LineReader reader(pipe, max_line);
    for (;;) {
      auto line = co_await reader.next_line();
      out.max_buffered = std::max(out.max_buffered, reader.buffered());
      if (!line) {
        out.error = line.error().message();
        break;
      }
      if (!*line) break;
      out.lines.push_back(**line);
    }
  });  // the pipe's read end closes here, which ends the writer
  writer.join();
  return out;
}

TEST(LineReader, LinesAcrossReadsAndTheLastOneWithoutABreak) {
  Outcome o = read_through_pipe({"one\r\ntw", "o\n\nthr", "ee"}, "", 0, 1024);
  EXPECT_FALSE(o.error);
  EXPECT_EQ(o.lines, (std::vector<std::string>{"one", "two", "", "three"}));
}

TEST(LineReader, ALineWithoutEndIsRefusedAtTheLimitAndNotBufferedPastIt) {
  const std::string mib(1 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> lead;
    std::size_t mebibytes;  // of "x" without a line break
    std::size_t limit;
    std::vector<std::string> lines;  // handed out before the refusal
  } cases[] = {
      {"64 MiB, the default limit", {}, 64, LineReader::kDefaultMaxLine, {}},
      {"after whole lines, a small limit", {"a\nb\n"}, 4, 100000, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = read_through_pipe(c.lead, mib, c.mebibytes, c.limit);
    EXPECT_EQ(o.lines, c.lines);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(*o.error, "output line longer than " + std::to_string(c.limit) + " bytes");
    EXPECT_LE(o.max_buffered, c.limit + LineReader::kReadSize);
  }
}

TEST(LineReader, ALineOfExactlyTheLimitPasses) {
  Outcome o = read_through_pipe({std::string(5000, 'y') + "\n", "z"}, "", 0, 5000);
  EXPECT_FALSE(o.error);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_EQ(o.lines[0].size(), 5000u);
}

}  // namespace
}  // namespace lk
