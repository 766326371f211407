#include "core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/utf8.hpp"

namespace lk {

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd pw {};
    struct passwd* result = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') {
      return std::nullopt;
    }
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Library" / "Application Support";
}

std::optional<fs::path> app_data_dir() {
  auto c = config_dir();
  if (!c) return std::nullopt;
  return *c / kAppFolderName;
}

std::optional<fs::path> legacy_app_dir() {
  auto c = config_dir();
  if (!c) return std::nullopt;
  return *c / kLegacyAppFolderName;
}

std::optional<fs::path> tool_dir() {
  auto c = config_dir();
  if (!c) return std::nullopt;
  return *c / kAppIdentifier;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace lk
