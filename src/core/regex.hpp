// Regular expressions over UTF-8 text with PCRE2, in UTF and UCP mode: `\s`,
// `\d`, `\w`, `\b` and case folding follow Unicode, not just ASCII. Patterns
// are compiled once (and JIT-compiled where the platform allows) and may then
// be used from any number of threads at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lk {

class Regex {
 public:
  // The most capture groups a match reports (group 0 is the whole match).
  static constexpr std::size_t kMaxGroups = 10;

  struct Match {
    // Byte offsets of each group in the subject; npos when a group did not
    // take part in the match.
    std::array<std::size_t, kMaxGroups> begin{};
    std::array<std::size_t, kMaxGroups> end{};
    std::size_t groups = 0;

    std::string_view group(std::string_view subject, std::size_t i) const {
      if (i >= groups || begin[i] == std::string_view::npos) return {};
      return subject.substr(begin[i], end[i] - begin[i]);
    }
  };

  // Compiles `pattern`. A pattern that does not compile is a defect of the
  // program: this throws std::logic_error naming the pattern and the reason.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The subject must be valid UTF-8 (callers convert outside text first);
  // invalid text never matches.
  bool matches_anywhere(std::string_view subject) const;
  // The first match starting at or after byte `from`.
  std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;
  // Every non-overlapping match, left to right, replaced by what `replace`
  // returns for it (given the matched text).
  template <class F>
  std::string replace_all(std::string_view subject, F&& replace) const {
    std::string out;
    std::size_t pos = 0, copied = 0;
    while (pos <= subject.size()) {
      auto m = find(subject, pos);
      if (!m) break;
      out.append(subject.substr(copied, m->begin[0] - copied));
      out.append(replace(subject.substr(m->begin[0], m->end[0] - m->begin[0])));
      copied = m->end[0];
      if (m->end[0] == m->begin[0]) {
        // An empty match: step over one whole character.
        if (m->end[0] >= subject.size()) break;
        std::size_t next = m->end[0] + 1;
        while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
        out.append(subject.substr(copied, next - copied));
        copied = next;
        pos = next;
      } else {
        pos = m->end[0];
      }
    }
    out.append(subject.substr(copied));
    return out;
  }

 private:
  void* code_ = nullptr;  // pcre2_code_8*
};

}  // namespace lk
