// The search command.
#include <boost/asio/awaitable.hpp>

#include "commands/handlers.hpp"
#include "discovery/search.hpp"
#include "tools/tool_lookup.hpp"

namespace lk::handlers {

Handler search_youtube(AppContext& ctx, const Args& args) {
  SearchServices services;
  services.pool = &ctx.runtime.blocking_pool();
  services.page = ResultsPageSource{ctx.endpoints.youtube, ctx.endpoints.ca_file, kSearchPageTimeout,
                                    ctx.state.tool_settings->get().proxy};
  services.ytdlp = [lookup = ctx.tools, roots = ctx.tool_roots] { return resolve_program(lookup.ytdlp(), roots); };
  {
    // The settings lock is released before anything runs.
    auto settings = co_await ctx.state.settings->lock();
    services.cookie_browser = search_cookie_browser(*settings);
  }
  services.events = ctx.events;
  // Made first, awaited on its own: g++ 12 can destroy the temporaries of a
  // co_await expression twice.
  auto searching = lk::search_youtube(std::move(services), args.str("query"), args.opt_u64("limit"));
  Result<std::vector<SearchResult>> results = co_await std::move(searching);
  if (!results) co_return results.error();
  co_return to_json(results.value());
}

}  // namespace lk::handlers
