// Where the managed tools live and how the programs that run yt-dlp find
// yt-dlp, ffmpeg and deno: the managed copy in the tool directory first,
// then a copy installed on the system.
//
// Every lookup takes its roots (the tool directory, the system folders, the
// running program's folder, the search path) as a ToolRoots value, so tests
// can point them at temporary folders; the one-argument forms use the
// application's own roots.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_sync.hpp"
#include "core/endpoints.hpp"
#include "core/file_io.hpp"
#include "core/result.hpp"

namespace lk {

namespace fs = std::filesystem;

enum class Tool { YtDlp, Deno, Ffmpeg };

// "yt-dlp", "deno", "ffmpeg": the file name in the tool directory.
std::string_view tool_name(Tool tool);

struct ToolRoots {
  // The managed tool directory; nothing when the home folder is unknown.
  std::optional<fs::path> tool_dir;
  // The folder of the running program (a yt-dlp placed beside it is used).
  std::optional<fs::path> exe_dir;
  // Folders where a system-wide copy may be installed, in order.
  std::vector<fs::path> system_dirs;
  // The search path used to run a bare program name; nothing: PATH.
  std::optional<std::string> search_path;
};

// The application's roots: the tool directory under the home folder, the
// running program's folder and the platform's system folders (or those set
// by set_system_tool_dirs).
ToolRoots default_tool_roots();

// The application's roots with the endpoints' system folders in place of
// the platform's when they are given (the dev host's tests).
ToolRoots tool_roots_for(const Endpoints& endpoints);

// The dev host and tests only: the folders searched for system-wide yt-dlp,
// deno and ffmpeg instead of the platform's own, for every lookup of the
// process (so a copy installed on the machine, such as a deno that Debian's
// yt-dlp cannot use, does not answer). Nothing: the platform's folders.
void set_system_tool_dirs(std::optional<std::vector<fs::path>> dirs);

// The tool directory joined with the tool's name; the directory (and its
// parents) is created on every call. Errors: "Could not resolve
// app_data_dir" (no home folder), "Could not create app_data_dir" (with the
// system's error as cause).
Result<fs::path> tool_path(Tool tool, const ToolRoots& roots);
Result<fs::path> tool_path(Tool tool);

// A companion file of a tool: the suffix appended after a dot, replacing an
// extension the name already has ("yt-dlp" + "manifest.json" ->
// "yt-dlp.manifest.json"; "yt-dlp.new" + "download.tmp" ->
// "yt-dlp.download.tmp").
fs::path companion_path(const fs::path& tool, std::string_view suffix);

// The yt-dlp every invocation runs: the managed copy when its file exists
// (nothing is created), else find_system_ytdlp. As text (a bare "yt-dlp" is
// found through the search path when it is run; see resolve_program).
std::string resolve_ytdlp_path(const ToolRoots& roots);

// The same, with a yt-dlp the user named: that one when it is a program
// (is_program_file), else as above.
std::string resolve_ytdlp_path(const ToolRoots& roots, const std::optional<fs::path>& custom);

// A regular file (after links) that this process may execute.
bool is_program_file(const fs::path& path);

// The first existing "yt-dlp" beside the running program or in the system
// folders; else the bare name "yt-dlp".
std::string find_system_ytdlp(const ToolRoots& roots);

// The ffmpeg (deno) to hand to yt-dlp: the one in the folder of the given
// yt-dlp (the working folder for a bare name), else the first in the system
// folders; nothing when there is none.
std::optional<fs::path> find_ffmpeg(const fs::path& ytdlp_path, const ToolRoots& roots);
std::optional<fs::path> find_deno(const fs::path& ytdlp_path, const ToolRoots& roots);

// Whether this yt-dlp knows the "--js-runtimes" option (releases before
// the script-runtime support stop at once with "no such option"). Asked by
// running "<program> --help" once per program file (path, size and
// modification time); the answer is remembered for the process's life. A
// program that cannot be run, or has not answered within `limit` (it is
// then stopped), counts as not knowing it.
bool ytdlp_takes_js_runtimes(const fs::path& program, std::chrono::milliseconds limit = std::chrono::seconds(10));

// `deno` when there is one and the yt-dlp at `ytdlp` can be given it (see
// ytdlp_takes_js_runtimes); nothing otherwise.
std::optional<fs::path> js_runtime_for(const fs::path& ytdlp, std::optional<fs::path> deno, const ToolRoots& roots);

// The program to start for `program`: a name without a "/" is looked up in
// the search path (the roots' or PATH); anything else, or a name not found,
// is returned as it is.
fs::path resolve_program(const fs::path& program, const ToolRoots& roots);

// Whether the program can be started at all (exists, executable), so that
// no child is forked for a program that is not there; the system's error.
Result<void> check_runnable(const fs::path& program);

// The version text of the program at `path`: its single argument is
// "--version" (yt-dlp, deno) or "-version" (ffmpeg); no time limit.
// yt-dlp: the whole output; deno: the second word of the first line; ffmpeg:
// the third word of the first line (the whole line when it has fewer).
// Errors: "Could not spawn <tool> at <path>" (cause: the system's error), or
// "<tool> --version exit=<code|signal> stderr=<text>[ stdout=<text>]".
boost::asio::awaitable<Result<std::string>> probe_version(Tool tool, fs::path path, const ToolRoots& roots);
boost::asio::awaitable<Result<std::string>> probe_version(Tool tool, fs::path path);

// The one process-wide lock of each tool: an ensure or update of a tool
// holds it from start to end; waiters are served in arrival order.
AsyncMutex& tool_lock(Tool tool);

}  // namespace lk
