// The home folder and the per-user folders under it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lk {

namespace fs = std::filesystem;

// HOME when set and not empty, else the current user's entry in the account
// database; nothing when neither gives a folder.
std::optional<fs::path> home_dir();

// home/"Library/Application Support"
std::optional<fs::path> config_dir();
// config/"larkspur": settings and the download index.
std::optional<fs::path> app_data_dir();
// config/"reelkeeper-app": where an earlier release kept its settings (read only).
std::optional<fs::path> legacy_app_dir();
// config/"app.larkspur": the managed tools.
std::optional<fs::path> tool_dir();

// The path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const fs::path& p);

inline constexpr const char* kAppFolderName = "larkspur";
inline constexpr const char* kLegacyAppFolderName = "reelkeeper-app";
inline constexpr const char* kAppIdentifier = "app.larkspur";

}  // namespace lk
