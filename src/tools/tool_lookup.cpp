/*
 * Builds the lists of folders to search, finds yt-dlp, ffmpeg and deno in them, and runs what was
 * found to learn its version or options. The folder searches stop at the first file
 * status_readable accepts. When none is found for yt-dlp the result is the bare name, which
 * resolve_program must turn into a path before the file is inspected or started. Three things are
 * shared by the whole process: the system folder override, the remembered "--help" answers and one
 * lock per tool. ToolRoots holds copies, so a later change of the override does not reach roots
 * already built.
 */
#include "tools/tool_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/child_registry.hpp"
#include "core/file_io.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/process_setup.hpp"
#include "core/utf8.hpp"
#include "tools/tool_platform.hpp"
#include "tools/version_probe.hpp"

namespace lk {
namespace {

// For "/opt/x/yt-dlp" and "ffmpeg" this tries "/opt/x/ffmpeg" first, then each system folder in
// order. A bare "yt-dlp" has an empty parent path, so the working folder stands in for it.
std::optional<fs::path> find_helper(std::string_view name, const fs::path& ytdlp_path, const ToolRoots& roots) {
  fs::path dir = ytdlp_path.parent_path();
  if (dir.empty()) {
    std::error_code ec;
    // With an error code, current_path returns an empty path on failure instead of throwing, and
    // the search then goes straight to the system folders.
    dir = fs::current_path(ec);
  }
  if (!dir.empty()) {
    fs::path beside = dir / name;
    if (status_readable(beside)) return beside;
  }
  for (const auto& sys : roots.system_dirs) {
    fs::path candidate = sys / name;
    if (status_readable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string_view tool_name(Tool tool) {
  switch (tool) {
    case Tool::YtDlp: return "yt-dlp";
    case Tool::Deno: return "deno";
    case Tool::Ffmpeg: return "ffmpeg";
  }
  return "yt-dlp";
}

namespace {
std::mutex g_system_dirs_mutex;
std::optional<std::vector<fs::path>> g_system_dirs;
}  // namespace

void set_system_tool_dirs(std::optional<std::vector<fs::path>> dirs) {
  std::lock_guard lock(g_system_dirs_mutex);
  g_system_dirs = std::move(dirs);
}

ToolRoots tool_roots_for(const Endpoints& endpoints) {
  ToolRoots roots = default_tool_roots();
  // A list that is present but empty still replaces the defaults, leaving no system folders to
  // search. Only an absent list keeps them.
  if (endpoints.system_tool_dirs) {
    roots.system_dirs.assign(endpoints.system_tool_dirs->begin(), endpoints.system_tool_dirs->end());
  }
  return roots;
}

ToolRoots default_tool_roots() {
  ToolRoots roots;
  roots.tool_dir = lk::tool_dir();
  roots.exe_dir = running_executable_dir();
  {
    // The override is copied while the lock is held, because set_system_tool_dirs may replace the
    // vector from another thread.
    std::lock_guard lock(g_system_dirs_mutex);
    if (g_system_dirs) {
      roots.system_dirs = *g_system_dirs;
      return roots;
    }
  }
  for (auto dir : current_tool_platform().system_dirs) roots.system_dirs.emplace_back(std::string(dir));
  return roots;
}

Result<fs::path> tool_path(Tool tool, const ToolRoots& roots) {
  if (!roots.tool_dir) return make_error("Could not resolve app_data_dir");
  std::error_code ec;
  fs::create_directories(*roots.tool_dir, ec);
  if (ec) return Error(os_error_text(ec.value())).context("Could not create app_data_dir");
  return *roots.tool_dir / std::string(tool_name(tool));
}

Result<fs::path> tool_path(Tool tool) { return tool_path(tool, default_tool_roots()); }

fs::path companion_path(const fs::path& tool, std::string_view suffix) {
  fs::path out = tool;
  out.replace_extension(std::string(suffix));
  return out;
}

std::string find_system_ytdlp(const ToolRoots& roots) {
  // An empty folder is skipped because joining it with the name would give a relative "yt-dlp",
  // which means the working folder.
  if (roots.exe_dir && !roots.exe_dir->empty()) {
    fs::path beside = *roots.exe_dir / "yt-dlp";
    if (status_readable(beside)) return path_text(beside);
  }
  for (const auto& dir : roots.system_dirs) {
    fs::path candidate = dir / "yt-dlp";
    if (status_readable(candidate)) return path_text(candidate);
  }
  return "yt-dlp";
}

std::string resolve_ytdlp_path(const ToolRoots& roots) {
  if (roots.tool_dir) {
    // Joined by hand rather than through tool_path, which would create the directory as a side
    // effect of a mere lookup.
    fs::path managed = *roots.tool_dir / "yt-dlp";
    if (status_readable(managed)) return path_text(managed);
  }
  return find_system_ytdlp(roots);
}

std::string resolve_ytdlp_path(const ToolRoots& roots, const std::optional<fs::path>& custom) {
  if (custom && is_program_file(*custom)) return path_text(*custom);
  return resolve_ytdlp_path(roots);
}

// The file is identified by path, size and modification time, so replacing yt-dlp in place leads
// to a new question. The calling thread blocks until the child is done, up to about the limit when
// it does not answer.
bool ytdlp_takes_js_runtimes(const fs::path& program, std::chrono::milliseconds limit) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return false;
  struct Known {
    std::int64_t size, mtime_ns;
    bool takes;
  };
  static std::mutex m;
  static std::map<std::string, Known> known;
  // Seconds and nanoseconds are joined into one number: 1,700,000,000 s and 5 ns give
  // 1,700,000,000,000,000,005, which fits in 64 signed bits.
  const std::int64_t mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  {
    // The lock covers only the map lookup, not the child's run, so callers asking about other
    // programs need not wait. Two callers may therefore both ask about the same new file, and the
    // later answer overwrites the earlier one.
    std::lock_guard lock(m);
    auto it = known.find(program.string());
    if (it != known.end() && it->second.size == st.st_size && it->second.mtime_ns == mtime_ns) return it->second.takes;
  }
  bool takes = false;
  try {
    boost::asio::io_context io;
    boost::asio::readable_pipe out(io);
    auto child = make_child_process(io.get_executor(), program, {"--help"}, &out, nullptr, ProcessOptions{});
    ChildRegistration registration(child.id());
    std::string text;
    bool answered = false;
    // The error code is ignored because the normal end of the output is itself reported as an
    // error (end of file).
    boost::asio::async_read(out, boost::asio::dynamic_buffer(text, std::size_t{4} << 20),
                            [&answered](boost::system::error_code, std::size_t) { answered = true; });
    io.run_for(limit);
    // A program that never ends its help is stopped with whatever it started.
    if (!answered) kill_child_group(child.id());
    boost::system::error_code ec;
    // This wait has no time limit of its own, so a child that has not answered must be killed
    // before it is reached.
    child.wait(ec);
    takes = answered && text.find("--js-runtimes") != std::string::npos;
  } catch (const std::exception&) {
    takes = false;
  }
  std::lock_guard lock(m);
  // Failures and timeouts are stored too, so a bad program is not run again until its file
  // changes. Size and time were read before the run, so a file replaced meanwhile will not match
  // this entry on the next call.
  known[program.string()] = Known{st.st_size, mtime_ns, takes};
  return takes;
}

std::optional<fs::path> js_runtime_for(const fs::path& ytdlp, std::optional<fs::path> deno, const ToolRoots& roots) {
  // The test for deno comes first, so no child is started when there is nothing to hand over. The
  // name is resolved because the check calls stat on it, which does not consult the search path.
  if (!deno || !ytdlp_takes_js_runtimes(resolve_program(ytdlp, roots))) return std::nullopt;
  return deno;
}

bool is_program_file(const fs::path& path) {
  struct stat st {};
  // The regular-file test is needed because directories usually carry the execute permission as
  // well and would pass access alone.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_ffmpeg(const fs::path& ytdlp_path, const ToolRoots& roots) {
  return find_helper("ffmpeg", ytdlp_path, roots);
}

std::optional<fs::path> find_deno(const fs::path& ytdlp_path, const ToolRoots& roots) {
  return find_helper("deno", ytdlp_path, roots);
}

fs::path resolve_program(const fs::path& program, const ToolRoots& roots) {
  const std::string& text = program.native();
  if (text.empty() || text.find('/') != std::string::npos) return program;
  return find_in_path(text, roots.search_path).value_or(program);
}

Result<void> check_runnable(const fs::path& program) {
  // errno must be read right after access fails, before another call can change it.
  if (::access(program.c_str(), X_OK) != 0) return make_error(os_error_text(errno));
  return {};
}

// A coroutine that keeps a reference to roots, so the caller must keep them alive until it
// finishes; the path is its own copy. The resolved program is what runs, while error texts name
// the path as it was given.
boost::asio::awaitable<Result<std::string>> probe_version(Tool tool, fs::path path, const ToolRoots& roots) {
  std::vector<std::string> args{tool == Tool::Ffmpeg ? "-version" : "--version"};
  fs::path program = resolve_program(path, roots);
  auto runnable = check_runnable(program);
  if (!runnable) {
    co_return runnable.error().context("Could not spawn " + std::string(tool_name(tool)) + " at " + path_text(path));
  }
  // A program written a moment ago can be refused with "Text file busy"
  // (ETXTBSY) while a child started meanwhile by another thread still holds
  // the writer's descriptor until its own exec; that passes within moments.
  // The error code decides, not the text, which follows the user's language.
  auto run = co_await run_process(program, args);
  // At most five more tries with 50 ms pauses, so about 250 ms of waiting in total. Only a failed
  // start is repeated: a program that starts and exits with an error goes on to
  // version_from_probe.
  for (int attempt = 0; !run && attempt < 5 && run.error().os_code() == ETXTBSY; ++attempt) {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await pause.async_wait(boost::asio::use_awaitable);
    run = co_await run_process(program, args);
  }
  if (!run) {
    co_return run.error().context("Could not spawn " + std::string(tool_name(tool)) + " at " + path_text(path));
  }
  co_return version_from_probe(tool, *run);
}

boost::asio::awaitable<Result<std::string>> probe_version(Tool tool, fs::path path) {
  // Held in this coroutine's frame, which outlives the awaited call that refers to it.
  ToolRoots roots;  // only the search path matters here: the process's PATH
  co_return co_await probe_version(tool, std::move(path), roots);
}

AsyncMutex& tool_lock(Tool tool) {
  // Function-local statics are built once, on the first call, even when several threads arrive
  // together, so each caller gets the same three locks.
  static AsyncMutex ytdlp, deno, ffmpeg;
  switch (tool) {
    case Tool::YtDlp: return ytdlp;
    case Tool::Deno: return deno;
    case Tool::Ffmpeg: return ffmpeg;
  }
  return ytdlp;
}

}  // namespace lk
