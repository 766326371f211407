/*
 * Sends calls by name through a Dispatcher over a small table of test commands, and checks the
 * replies to bad arguments, unknown names, failures and overlapping calls. The handlers are
 * coroutines run by a real back end started in a temporary home. Each reply goes through a
 * callback into a promise, so a test can block on it at once or keep the future and go on. One
 * command waits on an event shared with the fixture, which lets a test hold a call open as long as
 * it needs.
 */
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/back_end.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace asio = boost::asio;

// A table of test commands covering every argument type.
CommandTable test_table(std::shared_ptr<AsyncEvent> gate) {
  CommandTable t;
  // A third value of true marks an argument that may be left out, so only "text" is required. The
  // handler sends back what it received, with null for an absent argument, which shows how each
  // value was converted.
  t.add({"echo_args",
         {{"text", ArgType::String}, {"flag", ArgType::Bool, true}, {"limit", ArgType::UInt, true},
          {"title", ArgType::String, true}},
         [](AppContext&, const Args& a) -> asio::awaitable<CommandResult> {
           ojson out = ojson::object();
           out["text"] = a.str("text");
           // Both branches are wrapped in ojson because the conditional operator needs one common
           // type, and a bool and nullptr have none.
           out["flag"] = a.opt_bool("flag") ? ojson(*a.opt_bool("flag")) : ojson(nullptr);
           out["limit"] = a.opt_u64("limit") ? ojson(*a.opt_u64("limit")) : ojson(nullptr);
           out["title"] = a.opt_str("title") ? ojson(*a.opt_str("title")) : ojson(nullptr);
           co_return out;
         }});
  t.add({"take_any", {{"value", ArgType::Any}},
         [](AppContext&, const Args& a) -> asio::awaitable<CommandResult> { co_return ojson(a.any("value")); }});
  // A coroutine lambda reads its captures from the lambda object, not from its own frame, so that
  // object has to outlive a call suspended on the gate.
  t.add({"wait_gate", {},
         [gate](AppContext&, const Args&) -> asio::awaitable<CommandResult> {
           co_await gate->wait();
           co_return ojson("opened");
         }});
  t.add({"fail_cmd", {},
         [](AppContext&, const Args&) -> asio::awaitable<CommandResult> { co_return make_error("It failed"); }});
  t.add({"throw_cmd", {},
         [](AppContext&, const Args&) -> asio::awaitable<CommandResult> {
           throw std::runtime_error("boom");
           // Not reached, but the co_return is what makes this lambda a coroutine. Without it the
           // exception would leave the plain call, before there was an awaitable to await.
           co_return ojson(nullptr);
         }});
  return t;
}

// The order of the members matters: the home must exist before the back end starts, the gate
// before the table captures it, and the back end and table before the dispatcher. Destruction runs
// the other way, so the home goes last.
struct DispatchFixture : ::testing::Test {
  test::TempHome home;
  std::unique_ptr<BackEnd> be = BackEnd::start({.workers = 2});
  std::shared_ptr<AsyncEvent> gate = AsyncEvent::create();
  CommandTable table = test_table(gate);
  Dispatcher dispatcher{be->context(), table};

  std::future<Reply> call_async(std::string_view name, const json& args) {
    // Shared between this function and the callback, since the reply may arrive before get_future
    // is called or long after this function has returned.
    auto p = std::make_shared<std::promise<Reply>>();
    dispatcher.dispatch(name, args, [p](Reply r) { p->set_value(std::move(r)); });
    return p->get_future();
  }
  // Waits without a time limit, so a call that needs the gate must use call_async instead.
  Reply call(std::string_view name, const json& args) { return call_async(name, args).get(); }
};

TEST_F(DispatchFixture, RejectsBadArgumentsBeforeTheHandlerRuns) {
  struct Case {
    const char* name;
    json args;
    std::string expected_error;  // empty: accepted
  };
  // A null counts as absent: for "text" it gives the missing-value error, for an optional argument
  // it is accepted.
  const std::vector<Case> cases = {
      {"missing", json::object(),
       "invalid argument `text` for command `echo_args`: missing required value"},
      {"null where required", {{"text", nullptr}},
       "invalid argument `text` for command `echo_args`: missing required value"},
      {"number for text", {{"text", 5}},
       "invalid argument `text` for command `echo_args`: expected a string, got a number"},
      {"text for bool", {{"text", "a"}, {"flag", "yes"}},
       "invalid argument `flag` for command `echo_args`: expected a boolean, got a string"},
      {"negative limit", {{"text", "a"}, {"limit", -1}},
       "invalid argument `limit` for command `echo_args`: expected a non-negative integer, got a negative number"},
      {"fractional limit", {{"text", "a"}, {"limit", 2.5}},
       "invalid argument `limit` for command `echo_args`: expected a non-negative integer, got a fractional number"},
      {"args not an object", json::array(),
       "invalid arguments for command `echo_args`: expected an object of named arguments, got an array"},
      {"snake_case key is not the camelCase one", {{"Text", "a"}},
       "invalid argument `text` for command `echo_args`: missing required value"},
      {"optional absent", {{"text", "a"}}, ""},
      {"optional null", {{"text", "a"}, {"flag", nullptr}, {"limit", nullptr}, {"title", nullptr}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call("echo_args", c.args);
    if (c.expected_error.empty()) {
      // Stops the test here on a refusal, before the value of a failed reply is read.
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value["text"], "a");
      EXPECT_TRUE(r.value["flag"].is_null());
      EXPECT_TRUE(r.value["limit"].is_null());
    } else {
      ASSERT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.expected_error);
    }
  }
  Reply full = call("echo_args", {{"text", "t"}, {"flag", true}, {"limit", 7}, {"title", "x"}});
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.value, ojson::parse(R"({"text":"t","flag":true,"limit":7,"title":"x"})"));
}

TEST_F(DispatchFixture, AnyValueMustBePresentButMayBeNull) {
  EXPECT_TRUE(call("take_any", {{"value", nullptr}}).ok);
  // The inner {1, 2} becomes a JSON array because its first element is not a string; the outer
  // braces hold a pair led by a string and so become an object.
  EXPECT_EQ(call("take_any", {{"value", {1, 2}}}).value, ojson::parse("[1,2]"));
  EXPECT_FALSE(call("take_any", json::object()).ok);
}

TEST_F(DispatchFixture, UnknownAndWrongCaseNamesAreDeclined) {
  // Near misses by case, by one letter too few or too many, and by a trailing space show that
  // names match exactly. The name comes back unchanged in the error, even when it is empty.
  for (const char* name : {"nope", "ECHO_ARGS", "Echo_args", "echo_arg", "echo_argss", "", "echo_args "}) {
    Reply r = call(name, json::object());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.error, "command `" + std::string(name) + "` not found");
  }
}

TEST_F(DispatchFixture, FailuresAndExceptionsBecomeErrorReplies) {
  EXPECT_EQ(call("fail_cmd", json::object()).error, "It failed");
  Reply r = call("throw_cmd", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("boom"), std::string::npos);
}

TEST_F(DispatchFixture, ACallRunsWhileAnotherIsInFlight) {
  auto slow = call_async("wait_gate", nullptr);
  Reply quick = call("echo_args", {{"text", "fast"}});
  EXPECT_TRUE(quick.ok);
  // The gate is shut: the slow call cannot have been answered.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before slow.get(), which would otherwise block for good.
  gate->set();
  EXPECT_EQ(slow.get().value, "opened");
}

}  // namespace
}  // namespace lk
