// Showing things with the desktop's own handlers: revealing a file in the
// file manager, opening a folder, or an outside link in the browser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace lk {

struct OpenerPrograms {
  // Opens a folder, a file or a link with its default handler.
  std::string open = "xdg-open";
  // Sends the file manager's ShowItems call over the session bus; empty:
  // never (a regular file then opens its folder instead).
  std::string bus_send;
};

// xdg-open, and dbus-send when a session bus is there to ask.
OpenerPrograms default_opener_programs();

struct OpenPlan {
  std::vector<std::string> reveal;  // tried first and briefly waited for; may be empty
  std::vector<std::string> open;    // started without waiting (also the fallback of a failed reveal)
};

// What opening `path` runs. A regular file is revealed (selected in its
// folder); anything else (a folder, a missing path) is opened as it is. A
// relative path is made absolute first, so that no path, not even one that
// begins with "-", can be taken for one of the opener's options.
OpenPlan plan_open_folder(std::string_view path, const OpenerPrograms& programs);

// Runs the plan. Fails only when the opener cannot be started, with the
// system's error text; the opener's own exit status is not waited for.
boost::asio::awaitable<Result<void>> open_folder(std::string path, OpenerPrograms programs);

// What opening the file itself runs: the opener with its absolute path.
// Error "No file at " + path when it is not a regular file (a folder is
// opened with open_folder).
Result<std::vector<std::string>> plan_open_file(std::string_view path, const OpenerPrograms& programs);

// Opens a file with its default application; the opener is not waited for.
boost::asio::awaitable<Result<void>> open_file(std::string path, OpenerPrograms programs);

// Opens an http(s) or mailto link in the system's browser; anything else is refused.
Result<void> open_url(boost::asio::any_io_executor ex, std::string_view url, const OpenerPrograms& programs);

// Starts argv[0] (looked up on PATH unless it holds a "/") with the rest as
// its arguments and this process's standard streams; the child is reaped by
// a task on `ex` and never waited for by the caller.
Result<void> start_detached(boost::asio::any_io_executor ex, const std::vector<std::string>& argv);

// file:///... with every byte outside the unreserved set (and "/") escaped.
std::string file_uri(std::string_view absolute_path);

}  // namespace lk
