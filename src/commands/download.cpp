// The download commands: each is one method of the download service.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk::handlers {

namespace asio = boost::asio;

Handler start_download(AppContext& ctx, const Args& a) {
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
  auto tags = track_tags_from_json(a.opt_any("tags"));
  if (!tags) co_return make_error("Invalid tags: " + tags.error().message());
  r.tags = std::move(tags).value();
  if (auto square = a.opt_bool("squareCover")) {
    r.square_cover = *square;
  } else {
    auto settings = co_await ctx.state.settings->lock();
    r.square_cover = json_bool(*settings, "squareCover", true);
  }
  // Each awaited call in a statement of its own: g++ 12 can destroy the
  // temporaries of a co_await expression twice.
  auto starting = ctx.state.downloads->start(std::move(r));
  auto id = co_await std::move(starting);
  if (!id) co_return id.error();
  co_return ojson(id.value());
}

Handler cancel_download(AppContext& ctx, const Args& a) {
  auto cancelling = ctx.state.downloads->cancel(a.str("downloadId"));
  auto done = co_await std::move(cancelling);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

Handler get_downloads(AppContext& ctx, const Args&) {
  auto listing = ctx.state.downloads->list();
  co_return co_await std::move(listing);
}

Handler resume_download(AppContext& ctx, const Args& a) {
  auto resuming = ctx.state.downloads->resume(a.str("downloadId"));
  auto done = co_await std::move(resuming);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

Handler remove_download(AppContext& ctx, const Args& a) {
  auto removing = ctx.state.downloads->remove(a.str("downloadId"), a.opt_bool("deleteFiles").value_or(false));
  auto done = co_await std::move(removing);
  if (!done) co_return done.error();
  co_return ojson(nullptr);
}

}  // namespace lk::handlers
