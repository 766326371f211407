// start_download, cancel_download, get_downloads, resume_download, remove_download.
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "core/confined_dirs.hpp"
#include "downloads/download_manager.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

asio::awaitable<CommandResult> start(AppContext& ctx, const Args& a) {
  StartRequest r;
  r.id = a.str("downloadId");
  r.url = a.str("url");
  r.format = a.str("format");
  r.quality = a.str("quality");
  r.output_path = a.str("outputPath");
  r.title = a.opt_str("title");
  r.embed_thumbnail = a.opt_bool("embedThumbnail").value_or(false);
  r.audio_quality = a.opt_str("audioQuality").value_or("320cbr");
  r.embed_metadata = a.opt_bool("embedMetadata").value_or(true);
  if (r.output_path.empty()) co_return make_error(std::string(kNoDownloadFolder));
  if (ctx.served_root) {
    // The folder as it was found inside the served folder, whole: a relative
    // one names a folder under the served folder, never one where the server runs.
    auto folder = folder_inside(*ctx.served_root, r.output_path);
    if (!folder) co_return make_error(std::string(kOutsideServedFolder));
    r.output_path = folder->string();
  }
  auto svc = standard_download_services(ctx.tools);
  auto starting = start_download(ctx, std::move(r), std::move(svc));
  auto id = co_await std::move(starting);
  if (!id) co_return id.error();
  co_return ojson(id.value());
}

asio::awaitable<CommandResult> cancel(AppContext& ctx, const Args& a) {
  auto id = a.str("downloadId");
  auto cancelling = cancel_download(ctx, std::move(id));
  auto done = co_await std::move(cancelling);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

asio::awaitable<CommandResult> list(AppContext& ctx, const Args&) { co_return co_await get_downloads(ctx); }

asio::awaitable<CommandResult> resume(AppContext& ctx, const Args& a) {
  auto id = a.str("downloadId");
  auto svc = standard_download_services(ctx.tools);
  auto resuming = resume_download(ctx, std::move(id), std::move(svc));
  auto done = co_await std::move(resuming);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

asio::awaitable<CommandResult> remove(AppContext& ctx, const Args& a) {
  auto id = a.str("downloadId");
  auto removing = remove_download(ctx, std::move(id), a.opt_bool("deleteFiles").value_or(false));
  auto done = co_await std::move(removing);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

}  // namespace

void register_download_commands(CommandTable& t) {
  t.add({"start_download",
         {{"downloadId", ArgType::String},
          {"url", ArgType::String},
          {"format", ArgType::String},
          {"quality", ArgType::String},
          {"outputPath", ArgType::String},
          {"title", ArgType::String, true},
          {"embedThumbnail", ArgType::Bool, true},
          {"audioQuality", ArgType::String, true},
          {"embedMetadata", ArgType::Bool, true}},
         start});
  t.add({"cancel_download", {{"downloadId", ArgType::String}}, cancel});
  t.add({"get_downloads", {}, list});
  t.add({"resume_download", {{"downloadId", ArgType::String}}, resume});
  t.add({"remove_download", {{"downloadId", ArgType::String}, {"deleteFiles", ArgType::Bool, true}}, remove});
}

}  // namespace lk
