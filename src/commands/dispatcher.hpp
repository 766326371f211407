// Routes one call from a transport (the window or the dev host) to its
// command, runs it as its own task and answers through the reply callback:
// the JSON result or one error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commands/context.hpp"
#include "commands/table.hpp"
#include "core/json_util.hpp"

namespace lk {

struct Reply {
  bool ok = false;
  ojson value;        // the result when ok
  std::string error;  // the error text otherwise

  static Reply success(ojson v) { return Reply{true, std::move(v), {}}; }
  static Reply failure(std::string e) { return Reply{false, nullptr, std::move(e)}; }
};

using ReplyFn = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppContext> ctx, const CommandTable& table) : ctx_(std::move(ctx)), table_(table) {}

  // Never throws and always replies exactly once, possibly from another
  // thread: an unknown name or bad arguments at once, otherwise when the
  // command's task ends.
  void dispatch(std::string_view name, const json& args, ReplyFn reply);

  AppContext& context() { return *ctx_; }

 private:
  std::shared_ptr<AppContext> ctx_;
  const CommandTable& table_;
};

std::string unknown_command_text(std::string_view name);

// Runs `task` as its own task on `executor` and answers through `reply`
// exactly once: with the task's reply, or, when it throws, with
// `failure_prefix` + what it threw (logged as `name`'s unexpected failure).
void spawn_reply(boost::asio::any_io_executor executor, boost::asio::awaitable<Reply> task, ReplyFn reply,
                 std::string name, std::string failure_prefix);

}  // namespace lk
