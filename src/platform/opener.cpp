/*
 * Turns a path or link into argument lists for desktop helper programs and starts them. Planning
 * is kept apart from running: the plan functions start no process, and the functions that act on a
 * plan hand its lists to the process code as separate strings. Showing a path tries the reveal
 * list first and waits for it, then falls back to the open list. Files and links go straight to a
 * start that does not wait, with a background task left behind to collect the exit.
 */
#include "platform/opener.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/boost_process.hpp"
#include "core/percent_encoding.hpp"
#include "core/file_io.hpp"
#include "core/process.hpp"
#include "core/process_setup.hpp"

namespace lk {

namespace bp = boost::process::v2;
namespace fs = std::filesystem;

namespace {

// Follows symbolic links, so a link to a file counts as a file; an empty path or a failed stat
// gives false.
bool is_regular_file(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string absolute_text(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::error_code ec;
  // With /home/a as the working folder, "-x" becomes "/home/a/-x", which no longer begins with a
  // dash.
  fs::path abs = fs::absolute(fs::path(std::string(path)), ec);
  if (ec) {
    // No working folder to resolve against: "./" still keeps a leading "-"
    // from reading as an option.
    return "./" + std::string(path);
  }
  return abs.string();
}

// The coroutine's frame owns the child until it exits, so the caller can return at once. A failed
// wait ends in ec and is dropped, since nobody is left to report it to.
boost::asio::awaitable<void> reap(bp::process child) {
  boost::system::error_code ec;
  co_await child.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

}  // namespace

OpenerPrograms default_opener_programs() {
  OpenerPrograms p;
  bool bus = false;
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr != nullptr && *addr != '\0') {
    bus = true;
  } else if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt != '\0') {
    std::error_code ec;
    // Checks only that the socket exists, not that anything answers; a reveal that then fails
    // still falls back to opening the folder.
    bus = fs::exists(fs::path(rt) / "bus", ec);
  }
  if (bus) p.bus_send = "dbus-send";
  return p;
}

std::string file_uri(std::string_view absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

OpenPlan plan_open_folder(std::string_view path, const OpenerPrograms& programs) {
  OpenPlan plan;
  const std::string abs = absolute_text(path);
  if (!is_regular_file(path)) {
    plan.open = {programs.open, abs};
    return plan;
  }
  if (!programs.bus_send.empty()) {
    // The comma is dbus-send's separator between array elements, so the escaping in file_uri also
    // keeps a path with commas as one element. The reply timeout of 2.5 seconds is shorter than
    // the 3 seconds open_folder allows.
    plan.reveal = {programs.bus_send,
                   "--session",
                   "--print-reply",
                   "--reply-timeout=2500",
                   "--dest=org.freedesktop.FileManager1",
                   "--type=method_call",
                   "/org/freedesktop/FileManager1",
                   "org.freedesktop.FileManager1.ShowItems",
                   "array:string:" + file_uri(abs),
                   "string:"};
  }
  // Without the file manager's help, show the folder that holds the file.
  plan.open = {programs.open, fs::path(abs).parent_path().string()};
  return plan;
}

Result<void> start_detached(boost::asio::any_io_executor ex, const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error(os_error_text(EINVAL));
  fs::path program(argv.front());
  if (argv.front().find('/') == std::string::npos) {
    auto found = find_in_path(argv.front());
    if (!found) return make_error(os_error_text(ENOENT));
    program = *found;
  }
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  // Started like every other child (its own process group, a clean signal
  // state, empty standard input), but not listed for the kill at shutdown:
  // what the user opened stays open when the program quits. Its output goes
  // where this program's goes.
  try {
    bp::process child = make_child_process(ex, program, args, nullptr, nullptr, ProcessOptions{});
    // The wait makes progress only while ex is being run, so ex has to outlast the start for the
    // child to be collected.
    boost::asio::co_spawn(ex, reap(std::move(child)), boost::asio::detached);
  } catch (const boost::system::system_error& e) {
    return make_error(os_error_text(e.code().value()));
  }
  return {};
}

boost::asio::awaitable<Result<void>> open_folder(std::string path, OpenerPrograms programs) {
  OpenPlan plan = plan_open_folder(path, programs);
  if (!plan.reveal.empty()) {
    std::vector<std::string> args(plan.reveal.begin() + 1, plan.reveal.end());
    fs::path program(plan.reveal.front());
    if (auto found = find_in_path(plan.reveal.front()); found && plan.reveal.front().find('/') == std::string::npos) {
      program = *found;
    }
    auto shown = co_await run_process(program, std::move(args), ProcessOptions{std::chrono::seconds(3)});
    // Any other outcome, be it a failed start or a non-zero exit, goes on to the open list.
    if (shown && shown->success()) co_return Result<void>{};
  }
  co_return start_detached(co_await boost::asio::this_coro::executor, plan.open);
}

Result<std::vector<std::string>> plan_open_file(std::string_view path, const OpenerPrograms& programs) {
  if (path.empty() || !is_regular_file(path)) return make_error("No file at " + std::string(path));
  return std::vector<std::string>{programs.open, absolute_text(path)};
}

boost::asio::awaitable<Result<void>> open_file(std::string path, OpenerPrograms programs) {
  auto plan = plan_open_file(path, programs);
  if (!plan) co_return plan.error();
  co_return start_detached(co_await boost::asio::this_coro::executor, *plan);
}

Result<void> open_url(boost::asio::any_io_executor ex, std::string_view url, const OpenerPrograms& programs) {
  auto starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    return true;
  };
  if (!starts("https://") && !starts("http://") && !starts("mailto:")) {
    return make_error("Refusing to open a link that is not http, https or mailto");
  }
  return start_detached(ex, {programs.open, std::string(url)});
}

}  // namespace lk
