// yt-dlp: ensure, check, update and the older direct installer.
#include <sys/stat.h>

#include <cerrno>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "tools/manifest.hpp"
#include "tools/provisioning.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

// The source word matters beyond display: ensure_ytdlp and YtdlpRefresher::refresh compare it with
// "managed" to decide what to report.
ToolRecord managed(std::string version, const fs::path& path) {
  return {true, "managed", std::move(version), path_text(path)};
}

void log_y(const std::string& message) { log_line(log_prefix::ytdlp_manager, message); }

// Records the verified binary; a failure only costs a later re-check.
asio::awaitable<void> record_manifest(const ToolEnv& env, const fs::path& path, const std::string& version) {
  // The lambda refers to the caller's path and version, which stay alive because this coroutine is
  // awaited before they go away.
  auto written = co_await run_blocking(*env.http.pool, [&] { return write_manifest(path, version); });
  if (!written) log_y("could not write managed manifest for " + path_text(path) + ": " + written.error().chain());
}

// The managed copy adopted without a download when it is byte for byte the
// latest release's asset.
asio::awaitable<std::optional<std::string>> adopt_by_digest(const ToolEnv& env, const fs::path& path,
                                                            const std::string& api, const std::string& asset) {
  // Any step that fails gives nothing rather than an error, since the caller can still learn the
  // version by running the file. On a match the release's tag is taken as the version and the file
  // is not run.
  auto release = co_await fetch_latest_release(env.http, api);
  if (!release) co_return std::nullopt;
  auto found = find_asset(*release, asset);
  if (!found) co_return std::nullopt;
  auto expected = sha256_of_digest(found->digest);
  if (!expected) co_return std::nullopt;
  // (run_blocking needs a default-constructible result, hence the optional.)
  auto actual = co_await run_blocking(*env.http.pool, [&] { return std::optional(sha256_file(path)); });
  // Two layers are opened here: the optional is always filled by the lambda, while the Result
  // inside it fails when the file could not be hashed.
  if (!actual->ok() || !same_digest(actual->value(), *expected)) co_return std::nullopt;
  auto written = co_await run_blocking(*env.http.pool, [&] { return write_manifest(path, release->tag_name); });
  // Without a written manifest the copy is not reported as adopted, and ensure_ytdlp_of_larkspur
  // goes on to probe it.
  if (!written) co_return std::nullopt;
  co_return release->tag_name;
}

std::string ytdlp_api(const ToolEnv& env) { return latest_release_url(env.github_api, YTDLP_REPO); }

// The yt-dlp named in the settings and its version, when it is a program
// that answers "--version".
asio::awaitable<std::optional<ToolRecord>> custom_record(const ToolEnv& env) {
  // The file test comes first so that a missing or non-executable path starts no child. Both this
  // and a failed probe return nothing, which makes ensure_ytdlp and check_for_ytdlp_update carry
  // on with the managed copy.
  if (!env.custom_ytdlp || !is_program_file(*env.custom_ytdlp)) co_return std::nullopt;
  auto probed = co_await probe_version(Tool::YtDlp, *env.custom_ytdlp, env.roots);
  if (!probed) {
    log_y("the yt-dlp set in the settings does not run: " + probed.error().chain());
    co_return std::nullopt;
  }
  co_return ToolRecord{true, "custom", *probed, path_text(*env.custom_ytdlp)};
}

asio::awaitable<Result<ToolRecord>> ensure_ytdlp_of_larkspur(const ToolEnv& env);

}  // namespace

asio::awaitable<Result<ToolRecord>> ensure_ytdlp(const ToolEnv& env) {
  // A working custom program ends the call before the tool lock is taken and before anything is
  // downloaded.
  if (auto custom = co_await custom_record(env)) co_return *custom;
  auto record = co_await ensure_ytdlp_of_larkspur(env);
  if (record && env.custom_ytdlp) {
    // Named but not usable: say so, and which copy runs instead.
    std::string notice = "The yt-dlp path in Settings is not a program";
    // A "missing" record gets neither ending, so the notice then stops after its first statement.
    if (record->source == "managed") notice += "; using the managed copy";
    if (record->source == "system") notice += "; using the system copy";
    record->notice = std::move(notice);
  }
  co_return record;
}

namespace {

// Tries the cheapest proof first: the manifest, then the digest of the latest release, then
// running the file, then a download, and last the system's copy. A file that passes one of the
// first three is kept without a download, even if a newer release exists.
asio::awaitable<Result<ToolRecord>> ensure_ytdlp_of_larkspur(const ToolEnv& env) {
  // Held until the coroutine returns, so an update cannot swap the file between the checks and the
  // install.
  auto held = co_await tool_lock(Tool::YtDlp).lock();
  auto where = tool_path(Tool::YtDlp, env.roots);
  if (!where) co_return where.error();
  const fs::path path = *where;
  const std::string api = ytdlp_api(env);
  const std::string asset(env.platform->ytdlp_asset);

  if (status_readable(path)) {
    auto recorded = co_await run_blocking(*env.http.pool, [&] { return manifest_is_current(path); });
    if (recorded) co_return managed(*recorded, path);

    auto adopted = co_await adopt_by_digest(env, path, api, asset);
    if (adopted) co_return managed(*adopted, path);

    auto probed = co_await probe_version(Tool::YtDlp, path, env.roots);
    if (probed) {
      // Recording the probed version lets a later call stop at the manifest check, without network
      // access or a child process.
      co_await record_manifest(env, path, *probed);
      co_return managed(*probed, path);
    }
    // Left where it is: the install below replaces it.
  }

  // A failed download is only logged, because a system copy may still serve.
  auto installed = co_await install_verified_binary(env.http, api, asset, path);
  if (!installed) {
    log_y("managed download failed: " + installed.error().chain());
  } else {
    // A matching digest shows that the right bytes arrived, not that this machine can execute
    // them, so the new file is run before it is reported as managed.
    auto probed = co_await probe_version(Tool::YtDlp, path, env.roots);
    if (probed) {
      co_await record_manifest(env, path, *probed);
      co_return managed(*probed, path);
    }
    log_y("downloaded binary at " + path_text(path) + " doesn't run: " + probed.error().chain());
    // Worked out here only for the log lines, for example "yt-dlp.broken" beside "yt-dlp";
    // set_aside_broken is given the original path.
    const fs::path target = companion_path(path, "broken");
    auto aside = set_aside_broken(path);
    if (!aside) {
      log_y("could not rename broken binary to " + path_text(target) + ": " + aside.error().chain());
    } else {
      log_y("moved broken binary aside to " + path_text(target));
    }
  }

  // May be the bare "yt-dlp" when no folder holds one; the probe then looks it up in the search
  // path.
  const std::string system = find_system_ytdlp(env.roots);
  auto probed = co_await probe_version(Tool::YtDlp, system, env.roots);
  if (probed) co_return ToolRecord{true, "system", *probed, system};
  // Having no yt-dlp at all is a successful result with its first field false. The error result is
  // kept for a tool directory that cannot be resolved or created.
  co_return ToolRecord{false, "missing", "", ""};
}

}  // namespace

// Tests the copy that would really be used: the custom one, else the managed one, else the
// system's. Only a clean exit counts; the version text is not read.
asio::awaitable<bool> check_ytdlp(const ToolEnv& env) {
  fs::path program = resolve_program(resolve_ytdlp_path(env.roots, env.custom_ytdlp), env.roots);
  if (!check_runnable(program)) co_return false;
  std::vector<std::string> args{"--version"};
  auto run = co_await run_process(std::move(program), std::move(args));
  co_return run.ok() && run->success();
}

// Reads and compares only: nothing is installed and the tool lock is not taken. For a custom
// program both versions are the same text, so no update is offered and no release is fetched.
asio::awaitable<Result<UpdateCheck>> check_for_ytdlp_update(const ToolEnv& env) {
  // A yt-dlp of the user's own is theirs to update.
  if (auto custom = co_await custom_record(env)) co_return UpdateCheck{false, custom->version, custom->version};
  auto where = tool_path(Tool::YtDlp, env.roots);
  if (!where) co_return where.error();
  UpdateCheck check;
  if (status_readable(*where)) {
    auto probed = co_await probe_version(Tool::YtDlp, *where, env.roots);
    // If there is no managed copy or it does not run, current stays empty and has_update below is
    // false. Repairing such a copy is left to ensure_ytdlp.
    if (probed) check.current = *probed;
  }
  std::string api = ytdlp_api(env);
  auto release = co_await fetch_latest_release(env.http, std::move(api));
  if (!release) co_return release.error();
  check.latest = release->tag_name;
  // Any difference in the text counts, with no ordering of versions: "2024.01.01" against a tag
  // "2024.02.02" gives true, equal texts give false.
  check.has_update = !check.current.empty() && check.current != check.latest;
  co_return check;
}

asio::awaitable<Result<std::string>> apply_ytdlp_update(const ToolEnv& env) {
  // Checked before the lock and before any download. A custom path that is not a program does not
  // block the update, since the managed copy is the one in use then.
  if (env.custom_ytdlp && is_program_file(*env.custom_ytdlp)) {
    co_return make_error(std::string(CUSTOM_YTDLP_NOT_UPDATED));
  }
  auto held = co_await tool_lock(Tool::YtDlp).lock();
  auto where = tool_path(Tool::YtDlp, env.roots);
  if (!where) co_return where.error();
  const fs::path path = *where;
  const fs::path staging = companion_path(path, "new");
  std::error_code ignored;
  // Clears a staging file left by an earlier run. The error is ignored because usually there is
  // none to remove.
  fs::remove(staging, ignored);

  std::string api = ytdlp_api(env);
  std::string asset(env.platform->ytdlp_asset);
  // Installed as "yt-dlp.new" so that the working copy stays in place until the new one has passed
  // its probe.
  auto installed = co_await install_verified_binary(env.http, std::move(api), std::move(asset), staging);
  if (!installed) co_return installed.error();
  auto probed = co_await probe_version(Tool::YtDlp, staging, env.roots);
  if (!probed) {
    fs::remove(staging, ignored);
    co_return probed.error();
  }
  // Both names are in the same directory, so rename replaces the old copy in one step and a
  // program starting meanwhile finds either the old file or the new one.
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    co_return Error(os_error_text(errno)).context("Could not rename staging binary into place");
  }
  // Comes after the rename because the manifest describes the file at its final path.
  co_await record_manifest(env, path, *probed);
  co_return *probed;
}

// Downloads into install_dir rather than the tool directory, writes no manifest and does not run
// the result. The whole body is held in memory and checked before the first byte reaches the disk.
asio::awaitable<Result<std::string>> install_ytdlp(const ToolEnv& env) {
  auto failed = [](const std::string& prefix, const Error& e) { return e.context(prefix + e.chain()); };
  const std::string asset(env.platform->ytdlp_asset);

  // The bytes come from the web host's latest-download path and must match
  // the digest the latest release publishes for that asset.
  std::string api = ytdlp_api(env);
  auto release = co_await fetch_latest_release(env.http, std::move(api));
  if (!release) co_return failed("Failed to download yt-dlp: ", release.error());
  auto found = find_asset(*release, asset);
  if (!found) co_return failed("Failed to download yt-dlp: ", found.error());

  std::string base = env.github_web;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/" + std::string(YTDLP_REPO) + "/releases/latest/download/" + asset;
  http::Request req = env.http.request(url);
  auto resp = co_await http::fetch_partial_async(*env.http.pool, std::move(req));
  if (!resp) co_return failed("Failed to download yt-dlp: ", resp.error());
  if (resp->status >= 400 && resp->status <= 599) {
    co_return make_error("Failed to download yt-dlp: HTTP status " + resp->status_line() + " for " + resp->final_url);
  }
  // A response can arrive with a good status and still break off in its body. Testing this before
  // the digest reports it as a read failure rather than a mismatch.
  if (resp->body_error) co_return make_error("Failed to read yt-dlp binary: " + *resp->body_error);
  auto expected = sha256_of_digest(found->digest);
  if (!expected) co_return make_error("Failed to download yt-dlp: GitHub asset " + asset + " is missing a sha256 digest");
  // The pool thread reads the body through this pointer instead of copying it; resp stays in the
  // coroutine's frame until the hash is done.
  const std::string* body = &resp->body;
  const std::string got = co_await run_blocking(*env.http.pool, [body] { return sha256_hex(*body); });
  if (!same_digest(*expected, got)) {
    co_return make_error("Failed to download yt-dlp: SHA-256 mismatch for " + asset + ": expected " + *expected +
                         ", got " + got);
  }

  const fs::path target = env.install_dir / "yt-dlp";
  StagingFile staging(companion_path(target, "download.tmp"));
  const fs::path& staged = staging.path();
  if (auto w = write_file(staged, resp->body); !w) co_return failed("Failed to save yt-dlp: ", w.error());
  struct stat st {};
  if (::stat(staged.c_str(), &st) != 0) co_return make_error("Failed to get file metadata: " + os_error_text(errno));
  // The mode is set before the rename, so the final name never refers to a new file that cannot be
  // executed yet.
  if (::chmod(staged.c_str(), 0755) != 0) co_return make_error("Failed to set permissions: " + os_error_text(errno));
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    co_return make_error("Failed to save yt-dlp: " + os_error_text(errno));
  }
  // Reached only after the rename has succeeded; the failing returns above leave without calling
  // it.
  staging.keep();
  co_return std::string("./yt-dlp");
}

}  // namespace lk
