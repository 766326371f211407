#include "app/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/log.hpp"
#include "core/proxy_text.hpp"
#include "core/utf8.hpp"

namespace lk {

std::string unknown_command_text(std::string_view name) {
  return "command `" + lossy_utf8(name) + "` not found";
}

void Dispatcher::dispatch(std::string_view name, const json& args_in, ReplyFn reply) {
  const Command* command = table_.find(name);
  if (command == nullptr) {
    reply(Reply::failure(unknown_command_text(name)));
    return;
  }
  // Calls without arguments may send nothing or null.
  json args = args_in.is_null() ? json::object() : args_in;
  if (auto checked = check_args(*command, args); !checked) {
    reply(Reply::failure(checked.error().message()));
    return;
  }
  auto ctx = ctx_;
  auto task = [ctx, command, args = std::move(args)]() -> boost::asio::awaitable<Reply> {
    Args a(args);
    CommandResult result = co_await command->handler(*ctx, a);
    if (result.ok()) co_return Reply::success(std::move(result).value());
    // A proxy's password never reaches the page, whatever a tool printed.
    co_return Reply::failure(without_proxy_secret(result.error().message(), ctx->state.tool_settings->get().proxy));
  };
  // Each call runs on its own strand: operations it races with `||` then
  // never touch their cancellation state from two threads at once.
  boost::asio::co_spawn(boost::asio::make_strand(ctx->runtime.context()), std::move(task),
                        [reply = std::move(reply), cmd = std::string(command->name)](std::exception_ptr ep, Reply r) {
                          if (ep) {
                            std::string what = "unknown error";
                            try {
                              std::rethrow_exception(ep);
                            } catch (const std::exception& e) {
                              what = e.what();
                            } catch (...) {
                            }
                            log_line(log_prefix::app, "command " + cmd + " failed unexpectedly: " + what);
                            reply(Reply::failure("Internal error in " + cmd + ": " + what));
                            return;
                          }
                          reply(std::move(r));
                        });
}

}  // namespace lk
