#include "commands/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "core/log.hpp"
#include "core/proxy_text.hpp"
#include "core/utf8.hpp"

namespace lk {

std::string unknown_command_text(std::string_view name) {
  return "command `" + lossy_utf8(name) + "` not found";
}

namespace {

// One call, its context and arguments held by its own frame.
boost::asio::awaitable<Reply> run_command(std::shared_ptr<AppContext> ctx, const Command* command, json args) {
  Args a(args);
  CommandResult result = co_await command->handler(*ctx, a);
  if (result.ok()) co_return Reply::success(std::move(result).value());
  // A proxy's password never reaches the page, whatever a tool printed.
  co_return Reply::failure(without_proxy_secret(result.error().message(), ctx->state.tool_settings->get().proxy));
}

}  // namespace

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
  // Each call runs on its own strand: operations it races with `||` then
  // never touch their cancellation state from two threads at once.
  const std::string cmd(command->name);
  spawn_reply(boost::asio::make_strand(ctx_->runtime.context()), run_command(ctx_, command, std::move(args)),
              std::move(reply), "command " + cmd, "Internal error in " + cmd + ": ");
}

void spawn_reply(boost::asio::any_io_executor executor, boost::asio::awaitable<Reply> task, ReplyFn reply,
                 std::string name, std::string failure_prefix) {
  boost::asio::co_spawn(std::move(executor), std::move(task),
                        [reply = std::move(reply), name = std::move(name),
                         prefix = std::move(failure_prefix)](std::exception_ptr ep, Reply r) {
                          if (ep) {
                            std::string what = "unknown error";
                            try {
                              std::rethrow_exception(ep);
                            } catch (const std::exception& e) {
                              what = e.what();
                            } catch (...) {
                            }
                            log_line(log_prefix::app, name + " failed unexpectedly: " + what);
                            reply(Reply::failure(prefix + what));
                            return;
                          }
                          reply(std::move(r));
                        });
}

}  // namespace lk
