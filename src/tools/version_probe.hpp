// Reading a tool's version from its "--version" (ffmpeg: "-version") run.
#pragma once

#include <string>

#include "core/process.hpp"
#include "core/result.hpp"
#include "tools/tool_lookup.hpp"

namespace lk {

// The version in a finished probe run, or the error text of a failed run:
// "yt-dlp --version exit=<code> stderr=<err> stdout=<out>",
// "deno --version exit=<code> stderr=<err>", "ffmpeg -version exit=<code>
// stderr=<err>" (code: the exit code, or "signal"). Outputs are read as
// UTF-8 (invalid bytes replaced) and trimmed.
Result<std::string> version_from_probe(Tool tool, const ProcessOutput& run);

}  // namespace lk
