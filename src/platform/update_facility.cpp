#include "platform/update_facility.hpp"

#include <boost/asio/co_spawn.hpp>

#include "core/log.hpp"

namespace lk {
namespace {

// Runs `task` on the runtime and turns its outcome, or an escaped exception,
// into one reply.
template <class Task>
void spawn_reply(Runtime& runtime, Task task, ReplyFn reply, const char* what) {
  boost::asio::co_spawn(runtime.executor(), std::move(task),
                        [reply = std::move(reply), what](std::exception_ptr ep, Reply r) {
                          if (ep) {
                            std::string text = "unknown error";
                            try {
                              std::rethrow_exception(ep);
                            } catch (const std::exception& e) {
                              text = e.what();
                            } catch (...) {
                            }
                            log_line(log_prefix::app, std::string(what) + " failed unexpectedly: " + text);
                            reply(Reply::failure(std::string(what) + " failed: " + text));
                            return;
                          }
                          reply(std::move(r));
                        });
}

}  // namespace

void update_check_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply) {
  auto task = [updater]() -> boost::asio::awaitable<Reply> {
    auto offer = co_await updater->check();
    if (!offer) co_return Reply::failure(offer.error().message());
    if (!offer.value()) co_return Reply::success(nullptr);
    co_return Reply::success(offer.value()->to_json());
  };
  spawn_reply(runtime, std::move(task), std::move(reply), "update check");
}

void update_install_facility(Runtime& runtime, std::shared_ptr<Updater> updater, ReplyFn reply) {
  auto task = [updater]() -> boost::asio::awaitable<Reply> {
    auto done = co_await updater->download_and_install();
    if (!done) co_return Reply::failure(done.error().message());
    co_return Reply::success(nullptr);
  };
  spawn_reply(runtime, std::move(task), std::move(reply), "update install");
}

}  // namespace lk
