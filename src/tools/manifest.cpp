/*
 * Keeps a JSON record beside a managed binary and later tells whether the binary is still the one
 * recorded. write_manifest stats and hashes the binary and stores the result in the companion
 * file; manifest_is_current reads that file back through parse_manifest and compares it with the
 * binary, cheapest checks first. Both hash through sha256_file, so the two digests have the same
 * form. The companion file is the sole link between the calls, so it must be written again after
 * the binary is replaced.
 */
#include "tools/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "core/file_io.hpp"
#include "core/json_util.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {
namespace {

constexpr std::size_t kChunk = 65536;

template <class J>
std::optional<ManagedBinaryManifest> from_value(const J& v) {
  ManagedBinaryManifest m;
  if (v.is_array()) {
    if (v.size() != 4 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
    auto size = json_u64_value(v[2]);
    auto secs = json_u64_value(v[3]);
    // Tests whether the numbers are there, not whether they are non-zero: a size of 0 passes.
    if (!size || !secs) return std::nullopt;
    m.version = v[0].template get<std::string>();
    m.sha256 = v[1].template get<std::string>();
    m.size = *size;
    m.modified_unix_secs = *secs;
    return m;
  }
  if (!v.is_object()) return std::nullopt;
  auto version = json_opt_str(v, "version");
  auto sha = json_opt_str(v, "sha256");
  auto size = json_u64(v, "size");
  auto secs = json_u64(v, "modified_unix_secs");
  if (!version || !sha || !size || !secs) return std::nullopt;
  m.version = *version;
  m.sha256 = *sha;
  m.size = *size;
  m.modified_unix_secs = *secs;
  return m;
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error(os_error_text(errno)).context("Could not open " + path_text(path) + " for hashing");
  }
  Sha256 d;
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the cause of the failed read is saved first.
      int e = errno;
      ::close(fd);
      return Error(os_error_text(e)).context("Could not read " + path_text(path) + " for hashing");
    }
    if (n == 0) break;
    // A read may return less than a full buffer; only the n bytes received are hashed.
    d.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return hex_digits(d.finish());
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds just A to F, so 'B' becomes 'b' and other characters must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<ManagedBinaryManifest> parse_manifest(std::string_view text) {
  if (json_nesting_depth(text, 16) > 16) return std::nullopt;
  // nlohmann keeps the last of repeated keys; the callback sees every key of
  // the top-level object, so a repeat can be refused.
  bool repeated = false;
  std::set<std::string> seen;
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of nested objects arrive at depth 2 or more, so {"a":{"x":1,"x":2}} does not count as a
    // repeat.
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated = true;
    }
    // Returning false would drop the value from the parsed result.
    return true;
  };
  json v = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value.
  if (v.is_discarded() || repeated) return std::nullopt;
  return from_value(v);
}

std::string manifest_text(const ManagedBinaryManifest& m) {
  ojson o;
  o["version"] = m.version;
  o["sha256"] = m.sha256;
  o["size"] = m.size;
  o["modified_unix_secs"] = m.modified_unix_secs;
  return dump_json(o, 2);
}

Result<void> write_manifest(const fs::path& binary, const std::string& version) {
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0) {
    return Error(os_error_text(errno)).context("Could not stat " + path_text(binary));
  }
  // Hashing follows the stat, so if the binary changes meanwhile, the record holds the older size
  // and second and later fails to match the new ones.
  auto digest = sha256_file(binary);
  if (!digest) return digest.error();
  // Checked before the unsigned cast below, which would turn -1 into 2^64-1.
  if (st.st_mtim.tv_sec < 0) return make_error("Binary mtime is before UNIX_EPOCH");
  ManagedBinaryManifest m{version, *digest, static_cast<std::uint64_t>(st.st_size),
                          static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
  const fs::path target = companion_path(binary, "manifest.json");
  auto written = write_file_atomic(target, manifest_text(m));
  if (!written) return written.error().context("Could not write manifest for " + path_text(binary));
  return {};
}

std::optional<std::string> manifest_is_current(const fs::path& binary) {
  auto text = read_file(companion_path(binary, "manifest.json"));
  if (!text) return std::nullopt;
  auto m = parse_manifest(*text);
  if (!m) return std::nullopt;
  struct stat st {};
  if (::stat(binary.c_str(), &st) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) != m->size) return std::nullopt;
  if (st.st_mtim.tv_sec < 0 || static_cast<std::uint64_t>(st.st_mtim.tv_sec) != m->modified_unix_secs) {
    return std::nullopt;
  }
  // Reads the whole binary, so it comes last; it catches a change that kept both size and second.
  auto digest = sha256_file(binary);
  if (!digest || !same_digest(*digest, m->sha256)) return std::nullopt;
  return m->version;
}

}  // namespace lk
