// The commands of watched playlists and channels: each is one method of the
// subscription service.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "downloads/subscriptions.hpp"

namespace lk::handlers {

namespace {

constexpr std::string_view kNoSubscriptions = "Subscriptions are not available";

// The settings as they are now, for the options a subscription is not given.
boost::asio::awaitable<json> settings_now(AppContext& ctx) {
  // The lock lasts only for this copy. The caller then works from its own snapshot and does not
  // hold up a save of the settings while the subscription service is busy.
  auto held = co_await ctx.state.settings->lock();
  co_return *held;
}

}  // namespace

// The arguments are read after the first suspension and are held by reference, so the caller must
// keep both `ctx` and `a` alive until the task ends.
Handler add_subscription(AppContext& ctx, const Args& a) {
  // The service pointer may be empty, so each handler here tests it before the first use.
  if (!ctx.state.subscriptions) co_return make_error(std::string(kNoSubscriptions));
  auto reading = settings_now(ctx);
  const json settings = co_await std::move(reading);
  SubscriptionRequest r;
  r.url = a.str("url");
  r.options.format = a.str("format");
  r.options.quality = a.str("quality");
  r.options.output_path = a.str("outputPath");
  // The argument check accepts "" as a string, so empty values have to be turned away here.
  if (r.options.format.empty() || r.options.quality.empty()) co_return make_error("The format and quality must be given");
  r.options.audio_quality = a.opt_str("audioQuality");
  // The settings are asked only when the call gave no audio quality. An empty setting counts as
  // none, and the option then stays unset.
  if (!r.options.audio_quality) {
    if (auto q = json_opt_str(settings, "mp3Quality"); q && !q->empty()) r.options.audio_quality = *q;
  }
  // The call's own value comes first, then the setting, then true. An explicit false is a value
  // too: embedThumbnail false in the call wins over true in the settings.
  r.options.embed_thumbnail = a.opt_bool("embedThumbnail").value_or(json_bool(settings, "embedThumbnail", true));
  r.options.embed_metadata = a.opt_bool("embedMetadata").value_or(json_bool(settings, "embedMetadata", true));
  r.options.square_cover = a.opt_bool("squareCover").value_or(json_bool(settings, "squareCover", true));
  // This one has no setting behind it: when not given, it is true.
  r.only_new = a.opt_bool("onlyNew").value_or(true);
  r.title_filter = a.opt_str("titleFilter");
  auto adding = ctx.state.subscriptions->add(std::move(r));
  auto added = co_await std::move(adding);
  if (!added) co_return added.error();
  co_return std::move(added).value();
}

Handler list_subscriptions(AppContext& ctx, const Args&) {
  // Without the service the page gets an empty list rather than an error, unlike the other
  // commands.
  if (!ctx.state.subscriptions) co_return ojson::array();
  co_return ctx.state.subscriptions->list();
}

Handler update_subscription(AppContext& ctx, const Args& a) {
  if (!ctx.state.subscriptions) co_return make_error(std::string(kNoSubscriptions));
  // Absent options are passed on as nothing. They are not filled in from the settings as they are
  // when a subscription is added, so the service can tell what the call really gave.
  SubscriptionChanges c;
  c.id = a.str("id");
  c.format = a.opt_str("format");
  c.quality = a.opt_str("quality");
  c.audio_quality = a.opt_str("audioQuality");
  c.output_path = a.opt_str("outputPath");
  // null or "" clears the filter; absent leaves it.
  if (a.has("titleFilter")) c.title_filter = a.opt_str("titleFilter");
  c.embed_thumbnail = a.opt_bool("embedThumbnail");
  c.embed_metadata = a.opt_bool("embedMetadata");
  c.square_cover = a.opt_bool("squareCover");
  c.paused = a.opt_bool("paused");
  auto updating = ctx.state.subscriptions->update(std::move(c));
  auto updated = co_await std::move(updating);
  if (!updated) co_return updated.error();
  co_return std::move(updated).value();
}

Handler remove_subscription(AppContext& ctx, const Args& a) {
  if (!ctx.state.subscriptions) co_return make_error(std::string(kNoSubscriptions));
  auto removing = ctx.state.subscriptions->remove(a.str("id"));
  auto removed = co_await std::move(removing);
  if (!removed) co_return removed.error();
  co_return ojson(nullptr);
}

Handler check_subscriptions(AppContext& ctx, const Args& a) {
  if (!ctx.state.subscriptions) co_return make_error(std::string(kNoSubscriptions));
  // The id is optional here and goes to the service as nothing when it is absent or null.
  auto checking = ctx.state.subscriptions->check(a.opt_str("id"));
  auto checked = co_await std::move(checking);
  if (!checked) co_return checked.error();
  co_return ojson{{"newCount", checked.value()}};
}

}  // namespace lk::handlers
