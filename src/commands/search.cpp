// The search command.
#include <boost/asio/awaitable.hpp>

#include "app/commands.hpp"
#include "discovery/search.hpp"

namespace lk {
namespace {

boost::asio::awaitable<CommandResult> search_youtube_command(AppContext& ctx, const Args& args) {
  // Made first, awaited on its own: g++ 12 can destroy the temporaries of a
  // co_await expression twice.
  auto searching = search_youtube(ctx, args.str("query"), args.opt_u64("limit"));
  Result<std::vector<SearchResult>> results = co_await std::move(searching);
  if (!results) co_return results.error();
  co_return to_json(results.value());
}

}  // namespace

void register_search_commands(CommandTable& table) {
  table.add({"search_youtube", {{"query", ArgType::String}, {"limit", ArgType::UInt, true}}, search_youtube_command});
}

}  // namespace lk
