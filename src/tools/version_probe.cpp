#include "tools/version_probe.hpp"

#include <string_view>
#include <vector>

#include "core/utf8.hpp"

namespace lk {
namespace {

std::string clean(const std::string& bytes) { return std::string(trim_unicode(lossy_utf8(bytes))); }


// The n-th word (1-based) of the first line, trimmed, or that whole line
// when it has fewer words.
std::string word_of_first_line(const std::string& text, std::size_t n) {
  std::string_view first(text);
  first = first.substr(0, first.find('\n'));
  first = trim_unicode(first);
  auto w = split_words(first);
  if (w.size() >= n) return std::string(w[n - 1]);
  return std::string(first);
}

}  // namespace

Result<std::string> version_from_probe(Tool tool, const ProcessOutput& run) {
  if (!run.success()) {
    const std::string code = (run.signaled || run.timed_out) ? "signal" : std::to_string(run.exit_code);
    switch (tool) {
      case Tool::YtDlp:
        return make_error("yt-dlp --version exit=" + code + " stderr=" + clean(run.err) + " stdout=" + clean(run.out));
      case Tool::Deno:
        return make_error("deno --version exit=" + code + " stderr=" + clean(run.err));
      case Tool::Ffmpeg:
        return make_error("ffmpeg -version exit=" + code + " stderr=" + clean(run.err));
    }
  }
  // yt-dlp's whole output, trimmed; deno's and ffmpeg's first line, taken
  // before any trimming (a blank first line gives an empty version).
  const std::string out = lossy_utf8(run.out);
  switch (tool) {
    case Tool::YtDlp: return std::string(trim_unicode(out));
    case Tool::Deno: return word_of_first_line(out, 2);
    case Tool::Ffmpeg: return word_of_first_line(out, 3);
  }
  return out;
}

}  // namespace lk
