// How yt-dlp is run: which programs, which leading arguments, and the
// metadata query (a run whose standard output is one JSON value).
//
// Every invocation starts with "--ignore-config", so no configuration file
// of the user changes what it does, and passes a link the user supplied only
// behind END_OF_OPTIONS, as the last argument, so that a link beginning with
// "-" can never be read as an option. Children run without a shell, with
// empty standard input.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json_util.hpp"
#include "core/result.hpp"

namespace lk {

struct ToolRoots;
class LiveToolSettings;

// What the user's settings add to yt-dlp runs: a proxy for every run, and
// a browser whose cookies go with the runs that fetch a video (information,
// formats, playlists, downloads; the search has its own switch).
struct YtdlpExtras {
  std::optional<std::string> proxy;
  std::optional<std::string> cookies_browser;
};

// yt-dlp's end-of-options marker.
inline constexpr std::string_view END_OF_OPTIONS = "--";

// Where yt-dlp and its helper programs are. Looked up afresh for every
// invocation, so a tool installed or updated meanwhile is used at once.
struct YtdlpLookup {
  using HelperFinder = std::function<std::optional<std::filesystem::path>(const std::string& ytdlp_path)>;

  std::function<std::string()> ytdlp;  // the program to run (a path, or a bare name found through PATH)
  HelperFinder deno;                   // the script runtime handed to yt-dlp, if any
  HelperFinder ffmpeg;                 // the ffmpeg handed to yt-dlp, if any
  std::function<YtdlpExtras()> extras; // read afresh for every run; empty: none

  // The tool store's lookups over the given roots: the managed copies
  // first, then the system's.
  static YtdlpLookup with_roots(const ToolRoots& roots);
  // The lookup every user of yt-dlp goes through: the roots' lookups, with
  // the settings' own yt-dlp in place of them when it is a program (its
  // helpers found beside it, else in the managed folder, else the
  // system's), and the settings' proxy and download cookies added to every
  // run. The application builds one and hands it to everything that runs
  // yt-dlp.
  static YtdlpLookup for_settings(const ToolRoots& roots, std::shared_ptr<const LiveToolSettings> live);
};

// Every yt-dlp command line of the program (queries, downloads, search,
// playlists) is built here: "--ignore-config" first, then the caller's
// arguments in the caller's order, the JS-runtime pair ("--js-runtimes",
// "deno:" + its path) where the caller places it, and a user's link only as
// the very last argument, behind END_OF_OPTIONS.
//
//   auto args = YtdlpArgs().add({"--dump-json", "--no-playlist"}).js_runtime(deno).link_last(url);
class YtdlpArgs {
 public:
  YtdlpArgs() : args_{"--ignore-config"} {}

  YtdlpArgs& add(std::initializer_list<std::string_view> args) {
    for (auto a : args) args_.emplace_back(a);
    return *this;
  }
  YtdlpArgs& add_all(const std::vector<std::string>& args) {
    args_.insert(args_.end(), args.begin(), args.end());
    return *this;
  }
  // The JS-runtime pair when a deno is given (a path that is not valid
  // UTF-8 is passed with replacement characters); nothing without one.
  YtdlpArgs& js_runtime(const std::optional<std::filesystem::path>& deno);
  // "--proxy URL" when a proxy is set; "--cookies-from-browser NAME" when
  // `with_cookies` and a browser is set.
  YtdlpArgs& extras(const YtdlpExtras& extras, bool with_cookies = true);

  // Hands the list out, ending with END_OF_OPTIONS and `link`.
  std::vector<std::string> link_last(std::string_view link);
  // Hands the list out as it is (a search term is not a link).
  std::vector<std::string> done() { return std::move(args_); }

 private:
  std::vector<std::string> args_;
};

// A child-process description: program and ordered arguments; environment
// and working folder are inherited.
struct YtDlpCommand {
  std::string program;
  std::vector<std::string> args;
};

struct YtdlpJsonQuery {
  std::vector<std::string> args;  // after "--ignore-config", before the JS-runtime pair
  bool js_runtime = false;        // add the JS-runtime pair when a deno is found
  std::string url;                // passed last, behind END_OF_OPTIONS
};

// The command line of a query: "--ignore-config", the query's arguments,
// the JS-runtime pair when wanted and found, END_OF_OPTIONS, the link.
YtDlpCommand ytdlp_json_command(const YtdlpJsonQuery& query, const YtdlpLookup& lookup);

// Error texts of run_ytdlp_json.
inline constexpr std::string_view YTDLP_EXEC_ERROR = "Failed to execute yt-dlp";
inline constexpr std::string_view YTDLP_FAILED_PREFIX = "yt-dlp failed: ";
inline constexpr std::string_view YTDLP_PARSE_ERROR = "Failed to parse yt-dlp output";

// Runs yt-dlp to its end and parses its standard output as one JSON value
// (white space around it allowed). Fails with exactly one of:
//   "Failed to execute yt-dlp"       the program could not be started;
//   "yt-dlp failed: " + stderr       it exited unsuccessfully or died by a
//                                    signal (stderr whole, untrimmed, invalid
//                                    UTF-8 replaced);
//   "Failed to parse yt-dlp output"  standard output is not one JSON value.
// There is no time limit. When the awaiting task is abandoned (cancelled),
// the yt-dlp process is killed and reaped.
boost::asio::awaitable<Result<json>> run_ytdlp_json(YtdlpJsonQuery query, YtdlpLookup lookup);

// The same for a ready-made command line (used by the query above).
boost::asio::awaitable<Result<json>> run_ytdlp_json_command(YtDlpCommand command);

}  // namespace lk
