/*
 * Turns a pipe's byte stream into lines. The reader first asks the splitter for a buffered line
 * and reads the pipe only when there is none, feeding each chunk back in; after end of input it
 * drains the remainder, then yields nothing.
 */
#include "ytdlp/line_reader.hpp"

#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lk {

namespace asio = boost::asio;

namespace {

std::string strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::optional<std::string> LineSplitter::next() {
  // Resumes behind the bytes already searched, so a long line arriving in many chunks is not
  // rescanned from its start.
  const std::size_t from = start_ + scanned_;
  const void* hit = from < buf_.size() ? std::memchr(buf_.data() + from, '\n', buf_.size() - from) : nullptr;
  if (hit == nullptr) {
    scanned_ = buf_.size() - start_;
    // Keep the buffer from growing with lines already handed out.
    if (start_ > 0 && start_ >= buf_.size() / 2) {
      // Waiting until half the buffer is used up limits copying: with 100 bytes and start_ at 60,
      // 40 move; at 30, none do. scanned_ counts from start_, so it stays valid.
      buf_.erase(0, start_);
      start_ = 0;
    }
    return std::nullopt;
  }
  const std::size_t nl = static_cast<const char*>(hit) - buf_.data();
  std::string line = strip_cr(std::string_view(buf_).substr(start_, nl - start_));
  start_ = nl + 1;
  scanned_ = 0;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  }
  return line;
}

std::optional<std::string> LineSplitter::finish() {
  if (auto line = next()) return line;
  if (start_ >= buf_.size()) return std::nullopt;
  std::string line = strip_cr(std::string_view(buf_).substr(start_));
  buf_.clear();
  start_ = scanned_ = 0;
  return line;
}

asio::awaitable<Result<std::optional<std::string>>> LineReader::next_line() {
  char chunk[kReadSize];
  for (;;) {
    if (auto line = splitter_.next()) co_return std::optional<std::string>(std::move(*line));
    if (eof_) co_return splitter_.finish();
    // No complete line is buffered: everything buffered is the unfinished one.
    if (splitter_.buffered() > max_line_) {
      co_return make_error("output line longer than " + std::to_string(max_line_) + " bytes");
    }
    auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // Fed before ec is examined, so bytes delivered together with an error are not lost.
    splitter_.feed(std::string_view(chunk, n));
    if (ec == asio::error::eof) {
      eof_ = true;
    } else if (ec) {
      co_return make_error(ec.message());
    }
  }
}

}  // namespace lk
