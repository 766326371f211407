// The record of a verified managed binary (yt-dlp.manifest.json) and the
// SHA-256 of files and bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sha256.hpp"

namespace lk {

namespace fs = std::filesystem;

// Written with its fields in this order, pretty-printed (two-space indent,
// no final newline).
struct ManagedBinaryManifest {
  std::string version;                  // version text when verified
  std::string sha256;                   // 64 lowercase hex digits
  std::uint64_t size = 0;               // bytes
  std::uint64_t modified_unix_secs = 0; // whole seconds since 1970 UTC
};

// Lowercase hex SHA-256 of a file, read in 64 KiB chunks. Errors: "Could
// not open <path> for hashing", "Could not read <path> for hashing".
Result<std::string> sha256_file(const fs::path& path);

// True when two hex digests are equal, ignoring the case of the letters.
bool same_digest(std::string_view a, std::string_view b);

// Reads a manifest: an object with the four fields in any order (other keys
// ignored; a repeated key, a missing or mistyped field makes it invalid), or
// an array of the four values in field order.
std::optional<ManagedBinaryManifest> parse_manifest(std::string_view text);
std::string manifest_text(const ManagedBinaryManifest& m);

// Records `binary` as verified at `version` in its "manifest.json"
// companion. Errors: "Could not stat <path>", "Could not read binary mtime",
// "Binary mtime is before UNIX_EPOCH", "Could not write manifest for <path>",
// and those of sha256_file.
Result<void> write_manifest(const fs::path& binary, const std::string& version);

// The recorded version while the manifest still describes the binary: same
// size and modification second (one status read), then the same SHA-256
// (hashed only when those match). Nothing otherwise; failures are silent.
std::optional<std::string> manifest_is_current(const fs::path& binary);

}  // namespace lk
