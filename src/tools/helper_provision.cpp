// deno and ffmpeg: the helpers yt-dlp is handed.
#include <cctype>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "tools/archive.hpp"
#include "tools/manifest.hpp"
#include "tools/provisioning.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

// Makes the same choice of word as extract_tool, so download and unpacking messages speak of the
// archive alike.
std::string archive_word(std::string_view suffix) { return suffix == "zip" ? "zip" : "archive"; }

// The first system copy that exists and runs.
asio::awaitable<ToolRecord> system_or_missing(const ToolEnv& env, Tool tool) {
  // The order of the folders decides which copy wins.
  for (const auto& dir : env.roots.system_dirs) {
    fs::path candidate = dir / std::string(tool_name(tool));
    if (!status_readable(candidate)) continue;
    // A copy that fails the probe is just passed over. Unlike a managed copy, it is not set aside,
    // and the search goes on in the next folder.
    auto probed = co_await probe_version(tool, candidate, env.roots);
    if (probed) co_return ToolRecord{true, "system", *probed, path_text(candidate)};
  }
  // A missing tool is an ordinary record, not an error; callers tell by its installed flag.
  co_return ToolRecord{false, "missing", "", ""};
}

// The managed copy when it runs; a copy that does not is set aside (quietly).
asio::awaitable<std::optional<ToolRecord>> working_managed(const ToolEnv& env, Tool tool, const fs::path& path) {
  // Nothing is returned both for no file and for a file that does not run, and the callers answer
  // both by looking for another copy.
  if (!status_readable(path)) co_return std::nullopt;
  auto probed = co_await probe_version(tool, path, env.roots);
  if (probed) co_return ToolRecord{true, "managed", *probed, path_text(path)};
  (void)set_aside_broken(path);
  co_return std::nullopt;
}

// Probes a freshly extracted copy; one that does not run is set aside.
asio::awaitable<std::optional<ToolRecord>> check_fresh(const ToolEnv& env, Tool tool, const fs::path& path,
                                                      std::string_view prefix) {
  auto probed = co_await probe_version(tool, path, env.roots);
  if (probed) co_return ToolRecord{true, "managed", *probed, path_text(path)};
  // Logged here, unlike in working_managed, because a fresh copy that does not run means the
  // download just made was of no use.
  log_line(prefix, "downloaded " + std::string(tool_name(tool)) + " at " + path_text(path) +
                       " doesn't run: " + probed.error().chain());
  (void)set_aside_broken(path);
  co_return std::nullopt;
}

// The first token of a checksum file ("<hex>" or "<hex>  <name>"), when it
// is a SHA-256.
std::optional<std::string> checksum_token(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  std::size_t e = b;
  while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e]))) ++e;
  std::string_view token = text.substr(b, e - b);
  // A SHA-256 is 32 bytes, hence 64 hex digits. An HTML error page or a shorter digest fails here
  // or in the loop below.
  if (token.size() != 64) return std::nullopt;
  for (char c : token) {
    // The cast matters: passing a negative char to isxdigit is undefined behaviour. Digits of
    // either case are accepted.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(token);
}

std::string join(std::string base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // No slash is inserted. The base has lost its own, so the path must begin with one.
  return base + std::string(path);
}

// A download site's archive with its published checksum file.
asio::awaitable<Result<std::string>> download_site_archive(const ToolEnv& env, const FfmpegSource& src,
                                                           const fs::path& path) {
  const std::string word = archive_word(src.archive_suffix);
  // Decided before any request is made: without a published digest there would be nothing to
  // compare the archive with.
  if (src.checksum_path.empty()) {
    co_return make_error("No SHA-256 is published for the ffmpeg " + word + "; refusing to install it");
  }
  const std::string url = join(env.ffmpeg_site, src.archive_path);
  const std::string sum_url = join(env.ffmpeg_site, src.checksum_path);
  log_line(log_prefix::ffmpeg_manager, "downloading " + url + " \xE2\x86\x92 " + path_text(path));

  // The small checksum file comes first, so a missing or malformed one ends the attempt before the
  // large archive is fetched.
  http::Request sum_req = env.http.request(sum_url);
  auto sum = co_await http::fetch_partial_async(*env.http.pool, std::move(sum_req));
  if (!sum) co_return sum.error().context("HTTP GET failed for ffmpeg checksum");
  if (sum->status >= 400 && sum->status <= 599) {
    co_return Error("HTTP status " + sum->status_line()).context("HTTP status error for ffmpeg checksum");
  }
  // A response can arrive with a good status and still have failed part-way through its body, so
  // this is checked before the body is used.
  if (sum->body_error) co_return make_error(*sum->body_error);
  auto expected = checksum_token(sum->body);
  if (!expected) co_return make_error("The ffmpeg checksum file holds no SHA-256 digest");

  http::Request req = env.http.request(url);
  auto resp = co_await http::fetch_partial_async(*env.http.pool, std::move(req));
  if (!resp) co_return resp.error().context("HTTP GET failed for ffmpeg " + word);
  if (resp->status >= 400 && resp->status <= 599) {
    co_return Error("HTTP status " + resp->status_line()).context("HTTP status error for ffmpeg " + word);
  }
  if (resp->body_error) co_return make_error(*resp->body_error);
  // Points into the response, which lives in this coroutine's frame across the co_await, so the
  // archive is hashed without being copied.
  const std::string* body = &resp->body;
  // Hashing a large archive takes a while; on the pool it does not hold up the thread that runs
  // the coroutines.
  const std::string got = co_await run_blocking(*env.http.pool, [body] { return sha256_hex(*body); });
  // The bytes leave this function only past this comparison, so extract_tool is not given an
  // archive with the wrong digest.
  if (!same_digest(*expected, got)) {
    co_return make_error("SHA-256 mismatch for ffmpeg " + word + ": expected " + *expected + ", got " + got);
  }
  co_return std::move(resp->body);
}

asio::awaitable<Result<std::string>> download_ffmpeg_archive(const ToolEnv& env, const fs::path& path) {
  const FfmpegSource& src = env.platform->ffmpeg;
  // A site archive is checked against its separate checksum file. The other kind is looked up as
  // an asset of the repository's latest release.
  if (src.kind == FfmpegSource::Kind::SiteArchive) co_return co_await download_site_archive(env, src, path);
  const std::string api = latest_release_url(env.github_api, src.repo);
  log_line(log_prefix::ffmpeg_manager,
           "downloading " + std::string(src.asset) + " from " + api + " \xE2\x86\x92 " + path_text(path));
  std::string asset(src.asset);
  co_return co_await download_verified_asset(env.http, api, std::move(asset));
}

// Unpacks a downloaded archive into place and probes the result; a failure
// anywhere is logged and yields nothing.
asio::awaitable<std::optional<ToolRecord>> unpack_and_check(const ToolEnv& env, Tool tool, const fs::path& path,
                                                           const Result<std::string>& bytes, std::string_view suffix,
                                                           std::string_view got_verb) {
  // Any tool but deno gets the ffmpeg prefix, so this helper suits only those two.
  const auto prefix = tool == Tool::Deno ? log_prefix::deno_manager : log_prefix::ffmpeg_manager;
  // Starts out as the download's own error, if there is one, so failed downloads and failed
  // unpacking share the log line below.
  Result<void> extracted = bytes.ok() ? Result<void>{} : Result<void>(bytes.error());
  if (bytes) {
    log_line(prefix, std::string(got_verb) + " " + std::to_string(bytes->size()) + " " + archive_word(suffix) +
                         " bytes");
    const std::string* data = &bytes.value();
    // Capturing by reference works because the coroutine waits here until the job ends. The caller
    // must keep the bytes alive that long, as ensure_deno and ensure_ffmpeg do by awaiting this
    // call.
    extracted = co_await run_blocking(*env.http.pool, [&] { return extract_tool(tool, path, *data, suffix); });
  }
  if (!extracted) {
    log_line(prefix, "download failed: " + extracted.error().chain());
    co_return std::nullopt;
  }
  co_return co_await check_fresh(env, tool, path, prefix);
}

}  // namespace

asio::awaitable<Result<ToolRecord>> ensure_deno(const ToolEnv& env) {
  // Taken before the first check and held until the coroutine returns. A second caller waits, then
  // finds the copy the first one installed instead of downloading it again.
  auto held = co_await tool_lock(Tool::Deno).lock();
  auto where = tool_path(Tool::Deno, env.roots);
  // An unknown target path is the one case reported as an error. A failed download or unpacking
  // still ends in a record.
  if (!where) co_return where.error();
  const fs::path path = *where;

  auto current = co_await working_managed(env, Tool::Deno, path);
  if (current) co_return *current;

  log_line(log_prefix::deno_manager, "downloading verified deno zip \xE2\x86\x92 " + path_text(path));
  std::string api = latest_release_url(env.github_api, DENO_REPO);
  std::string asset(env.platform->deno_asset);
  auto bytes = co_await download_verified_asset(env.http, std::move(api), std::move(asset));
  // The download's result is passed on unchecked, since unpack_and_check logs an error in it and
  // returns nothing.
  auto fresh = co_await unpack_and_check(env, Tool::Deno, path, bytes, "zip", "verified");
  if (fresh) co_return *fresh;
  // For deno a system copy is the last resort, tried only after the managed copy and a download
  // have failed.
  co_return co_await system_or_missing(env, Tool::Deno);
}

asio::awaitable<Result<ToolRecord>> ensure_ffmpeg(const ToolEnv& env) {
  auto held = co_await tool_lock(Tool::Ffmpeg).lock();
  auto where = tool_path(Tool::Ffmpeg, env.roots);
  if (!where) co_return where.error();
  const fs::path path = *where;

  auto current = co_await working_managed(env, Tool::Ffmpeg, path);
  if (current) co_return *current;
  // Here the system copy comes before the download, the reverse of ensure_deno, so a working
  // ffmpeg on the machine saves fetching the archive.
  ToolRecord system = co_await system_or_missing(env, Tool::Ffmpeg);
  if (system.installed) co_return system;

  auto bytes = co_await download_ffmpeg_archive(env, path);
  auto fresh = co_await unpack_and_check(env, Tool::Ffmpeg, path, bytes, env.platform->ffmpeg.archive_suffix,
                                         "downloaded");
  if (fresh) co_return *fresh;
  // The system folders were already searched above, so they are not tried again.
  co_return ToolRecord{false, "missing", "", ""};
}

// Downloads nothing: it looks for an ffmpeg that is already there and yields true only if that
// program runs. Each failure gives the same message, so the caller cannot tell a missing program
// from a broken one.
asio::awaitable<Result<bool>> install_ffmpeg(const ToolEnv& env) {
  const std::string not_found = "Failed to install ffmpeg: " + std::string(FFMPEG_NOT_FOUND);
  auto found = find_ffmpeg(resolve_ytdlp_path(env.roots), env.roots);
  if (!found) co_return make_error(not_found);
  std::vector<std::string> args{"-version"};
  fs::path program = *found;
  if (!check_runnable(program)) co_return make_error(not_found);
  auto run = co_await run_process(std::move(program), std::move(args));
  // Both parts are needed: the process must have started, and it must have ended successfully.
  if (run && run->success()) co_return true;
  co_return make_error(not_found);
}

}  // namespace lk
