// Reading a child's output line by line while it runs. A line ends at "\n";
// the line break and a "\r" right before it are removed; a last line without
// a line break still counts. Reads go through an 8 KiB buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "core/result.hpp"

namespace lk {

// The pure part: bytes in, whole lines out.
class LineSplitter {
 public:
  void feed(std::string_view bytes) { buf_.append(bytes); }
  // The next complete line, if one is buffered.
  std::optional<std::string> next();
  // At end of input: what is left (a last line without a line break).
  std::optional<std::string> finish();
  // Bytes buffered and not yet handed out: after next() found no line, the
  // unfinished line.
  std::size_t buffered() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes after start_ known to hold no "\n"
};

class LineReader {
 public:
  static constexpr std::size_t kReadSize = 8192;
  // A longer line is refused (a runaway child must not exhaust memory).
  static constexpr std::size_t kDefaultMaxLine = 16 * 1024 * 1024;

  explicit LineReader(boost::asio::readable_pipe& pipe, std::size_t max_line = kDefaultMaxLine)
      : pipe_(pipe), max_line_(max_line) {}

  // The next line, or nothing at end of input. Fails with the system's text
  // on a read error, or when a line grows past the limit (on both streams,
  // so no more than the limit and one read are ever buffered). Safe to
  // abandon (cancel) while waiting: buffered bytes are kept for the next call.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_line();

  // Bytes read and not yet handed out as lines.
  std::size_t buffered() const { return splitter_.buffered(); }

 private:
  boost::asio::readable_pipe& pipe_;
  std::size_t max_line_;
  LineSplitter splitter_;
  bool eof_ = false;
};

}  // namespace lk
