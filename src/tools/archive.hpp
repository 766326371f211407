// Taking a tool's executable out of its downloaded archive (ZIP with stored,
// deflate, bzip2 or zstd entries; tar with xz, gzip, bzip2 or zstd).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {

// The entry that holds the tool: named exactly "<tool>", or ending in
// "/<tool>", or named exactly "<tool>.exe" (case matters).
bool is_tool_entry(Tool tool, std::string_view entry_name);

// Writes `bytes` to the tool's archive companion (`path` + "." + suffix),
// takes the first regular-file entry that is_tool_entry accepts, writes it to
// `path` (through a staging file renamed into place) with mode 0755, and
// removes the archive. Errors, with "zip" for a ZIP archive and "archive"
// otherwise: "Could not write <tool> zip", "Could not open <tool> zip",
// "Could not read <tool> zip", "Could not read zip entry", "<tool> binary not
// found inside zip" (the archive is removed), "Could not create <tool>
// binary", "Could not extract <tool>". Logs "extracted to <path>" and "chmod
// 0755 ok" with the tool's prefix.
Result<void> extract_tool(Tool tool, const std::filesystem::path& path, std::string_view bytes,
                          std::string_view archive_suffix);

}  // namespace lk
