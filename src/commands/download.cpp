// The download commands: each is one method of the download service.
#include <boost/asio/awaitable.hpp>

#include "commands/command_list.hpp"
#include "commands/handlers.hpp"
#include "ytdlp/track_tags.hpp"

namespace lk::handlers {

namespace asio = boost::asio;

namespace {

// One download's arguments, as start_download takes them and as each item
// of start_downloads carries them; `settings` gives what an absent one
// defaults to. An error when the tags are not usable.
Result<StartRequest> start_request_from(const Args& a, const json& settings) {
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
  if (!tags) return make_error("Invalid tags: " + tags.error().message());
  r.tags = std::move(tags).value();
  r.square_cover = a.opt_bool("squareCover").value_or(json_bool(settings, "squareCover", true));
  auto playlist = playlist_place_from_json(a.opt_any("playlist"));
  if (!playlist) return make_error("Invalid playlist: " + playlist.error().message());
  r.playlist = std::move(playlist).value();
  r.split_chapters = a.opt_bool("splitChapters").value_or(false);
  return r;
}

// The settings as they are now, for the defaults of a start.
boost::asio::awaitable<json> current_settings(AppContext& ctx) {
  auto held = co_await ctx.state.settings->lock();
  co_return *held;
}

}  // namespace

Handler start_download(AppContext& ctx, const Args& a) {
  // Each awaited call in a statement of its own: g++ 12 can destroy the
  // temporaries of a co_await expression twice.
  auto reading = current_settings(ctx);
  const json settings = co_await std::move(reading);
  auto request = start_request_from(a, settings);
  if (!request) co_return request.error();
  auto starting = ctx.state.downloads->start(std::move(request).value());
  auto id = co_await std::move(starting);
  if (!id) co_return id.error();
  co_return ojson(id.value());
}

Handler start_downloads(AppContext& ctx, const Args& a) {
  const json& list = a.any("downloads");
  if (!list.is_array()) co_return make_error("invalid argument `downloads` for command `start_downloads`: expected an array");
  if (list.size() > kMaxBatchStarts) {
    co_return make_error("At most " + std::to_string(kMaxBatchStarts) + " downloads can be started in one call");
  }
  // Every item is checked as start_download checks its arguments, before
  // any of them starts.
  const Command* single = command_table().find("start_download");
  auto reading = current_settings(ctx);
  const json settings = co_await std::move(reading);
  std::vector<StartRequest> requests;
  requests.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto checked = check_args(*single, list[i]); !checked) {
      co_return make_error("downloads[" + std::to_string(i) + "]: " + checked.error().message());
    }
    auto request = start_request_from(Args(list[i]), settings);
    if (!request) co_return make_error("downloads[" + std::to_string(i) + "]: " + request.error().message());
    requests.push_back(std::move(request).value());
  }
  auto starting = ctx.state.downloads->start_many(std::move(requests));
  auto answers = co_await std::move(starting);
  ojson accepted = ojson::array();
  ojson refused = ojson::array();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (answers[i]) {
      accepted.push_back(answers[i].value());
    } else {
      refused.push_back(ojson{{"downloadId", list[i].at("downloadId").get<std::string>()},
                              {"error", answers[i].error().message()}});
    }
  }
  co_return ojson{{"accepted", std::move(accepted)}, {"refused", std::move(refused)}};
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
