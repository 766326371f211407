#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace lk {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

// One block of match data per thread, shared by every pattern: patterns are
// read-only after compilation, so only this scratch space must not be shared.
pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create(static_cast<uint32_t>(Regex::kMaxGroups), nullptr));
  return md.get();
}

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "unknown error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

Regex::Regex(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
  if (code == nullptr) {
    throw std::logic_error("bad pattern \"" + std::string(pattern) + "\" at " + std::to_string(offset) + ": " +
                           error_text(err));
  }
  // Without JIT support the interpreter is used; both give the same results.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<Regex::Match> Regex::find(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  pcre2_match_data* md = thread_match_data();
  // An empty view may carry a null pointer, which PCRE2 refuses even for length 0.
  const char* data = subject.data() != nullptr ? subject.data() : "";
  int rc = pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(data), subject.size(), from, 0,
                       md, nullptr);
  if (rc < 0) return std::nullopt;  // no match, or invalid UTF-8 in the subject
  const std::size_t groups = rc == 0 ? kMaxGroups : static_cast<std::size_t>(rc);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.groups = groups;
  for (std::size_t i = 0; i < groups; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) {
      m.begin[i] = m.end[i] = std::string_view::npos;
    } else {
      m.begin[i] = ov[2 * i];
      m.end[i] = ov[2 * i + 1];
    }
  }
  return m;
}

bool Regex::matches_anywhere(std::string_view subject) const {
  pcre2_match_data* md = thread_match_data();
  const char* data = subject.data() != nullptr ? subject.data() : "";
  return pcre2_match(static_cast<pcre2_code*>(code_), reinterpret_cast<PCRE2_SPTR>(data), subject.size(), 0, 0, md,
                     nullptr) >= 0;
}

}  // namespace lk
