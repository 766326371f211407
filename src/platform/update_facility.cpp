/*
 * Adapts the updater's two coroutines to the reply style of the command bridge: each result
 * becomes one Reply, and spawn_reply runs the coroutine on the runtime's executor with the
 * caller's reply function.
 */
#include "platform/update_facility.hpp"

namespace lk {
namespace {

// (Coroutines of their own, so that their frames hold the updater.)
boost::asio::awaitable<Reply> check(std::shared_ptr<Updater> updater) {
  auto offer = co_await updater->check();
  if (!offer) co_return Reply::failure(offer.error().message());
  // Two levels are unpacked here: the outer result tells whether the check worked, the inner
  // optional whether there is an offer. Having none is a success with null.
  if (!offer.value()) co_return Reply::success(nullptr);
  co_return Reply::success(offer.value()->to_json());
}

boost::asio::awaitable<Reply> install(std::shared_ptr<Updater> updater) {
  auto done = co_await updater->download_and_install();
  if (!done) co_return Reply::failure(done.error().message());
  co_return Reply::success(nullptr);
}

}  // namespace

void update_check_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply) {
  spawn_reply(runtime.executor(), check(std::move(updater)), std::move(reply), "update check", "update check failed: ");
}

void update_install_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply) {
  spawn_reply(runtime.executor(), install(std::move(updater)), std::move(reply), "update install",
              "update install failed: ");
}

}  // namespace lk
