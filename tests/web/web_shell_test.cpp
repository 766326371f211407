// Every call of a shell facility gets exactly one answer, whatever the
// facility does with its reply.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/web_shell.hpp"
#include "support/recording_sink.hpp"

namespace lk {
namespace {

// Replies pile up in a vector instead of overwriting one another, so a second answer shows as well
// as a missing one. The function from fn() holds a pointer to this object, which must stay in
// place until the last reply has come.
struct Answers {
  std::vector<Reply> got;
  ReplyFn fn() {
    return [this](Reply r) { got.push_back(std::move(r)); };
  }
};

TEST(ShellFacilities, EveryCallGetsExactlyOneAnswer) {
  WebShell shell(WebFace::Dev, nullptr);
  ReplyFn kept;
  shell.set("shell.throws", [](const json&, ReplyFn) { throw std::runtime_error("disk on fire"); });
  // The answer precedes the exception: the caller must see the success with 1, and the throw must
  // add nothing.
  shell.set("shell.throws_after_answering", [](const json&, ReplyFn reply) {
    reply(Reply::success(1));
    throw std::runtime_error("late");
  });
  shell.set("shell.answers_twice", [](const json&, ReplyFn reply) {
    reply(Reply::success(1));
    reply(Reply::success(2));
  });
  // The reply is taken by value and destroyed unused when the handler returns. That alone has to
  // produce the error answer expected below.
  shell.set("shell.drops_its_reply", [](const json&, ReplyFn) {});
  // An int has no what(), so the expected message ends in "unknown error".
  shell.set("shell.throws_something_odd", [](const json&, ReplyFn) { throw 42; });
  shell.set("shell.answers_later", [&kept](const json&, ReplyFn reply) { kept = std::move(reply); });

  // The last two names are not set above: "shell.app_version" must be answered by the shell
  // itself, while "shell.nothing_here" must still get an error reply.
  struct Case {
    std::string name;
    bool ok;
    std::string error;
  } cases[] = {
      {"shell.throws", false, "Internal error in shell.throws: disk on fire"},
      {"shell.throws_after_answering", true, ""},
      {"shell.answers_twice", true, ""},
      {"shell.drops_its_reply", false, "shell.drops_its_reply ended without an answer"},
      {"shell.throws_something_odd", false, "Internal error in shell.throws_something_odd: unknown error"},
      {"shell.app_version", true, ""},
      {"shell.nothing_here", false, "command `shell.nothing_here` not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers a;
    shell.call(c.name, json::object(), a.fn());
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].ok, c.ok);
    EXPECT_EQ(a.got[0].error, c.error);
    // The value tells which answer was kept: 1 is the first, 2 would be the second.
    if (c.name == "shell.throws_after_answering" || c.name == "shell.answers_twice") {
      EXPECT_EQ(a.got[0].value, 1);
    }
  }

  // A facility may keep its reply and answer later, from another thread.
  Answers later;
  shell.call("shell.answers_later", json::object(), later.fn());
  // Returning from the handler while the reply lives on in `kept` must not count as dropping it.
  EXPECT_TRUE(later.got.empty());
  // Clearing `r` after the answer destroys the used reply on the thread, which must not yield a
  // second answer. The join comes before `later.got` is read, so the vector needs no lock.
  std::thread([r = std::move(kept)]() mutable {
    r(Reply::success("done"));
    r = nullptr;
  }).join();
  ASSERT_EQ(later.got.size(), 1u);
  EXPECT_EQ(later.got[0].value, "done");
}

// A browser page has no desktop: a notification goes back to the page as an
// event with the same record; a bad one is refused and sends nothing. The
// page learns from "shell.face" where it runs.
TEST(ShellFacilities, BrowserPagesGetNotificationsBackAndKnowTheirFace) {
  auto sink = std::make_shared<test::RecordingSink>();
  WebShell shell(WebFace::Dev, sink);

  Answers a;
  shell.call("shell.notify", {{"title", "Download complete"}, {"body", "Song"}, {"path", "/m/Song.mp3"}}, a.fn());
  shell.call("shell.notify", {{"body", "no title"}}, a.fn());
  shell.call("shell.notify", {{"title", "2 downloads failed"}, {"body", "A\nB"}}, a.fn());
  ASSERT_EQ(a.got.size(), 3u);
  EXPECT_TRUE(a.got[0].ok);
  EXPECT_TRUE(a.got[0].value.is_null());
  EXPECT_FALSE(a.got[1].ok);
  EXPECT_NE(a.got[1].error.find("title"), std::string::npos);
  EXPECT_TRUE(a.got[2].ok);

  const auto events = sink->events();
  // Three calls but two events: the refused one leaves no gap, so events[1] belongs to the third
  // call.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "shell.notification");
  // Comparing the dumped text also fixes the key order, and in the next check that an absent path
  // adds no key.
  EXPECT_EQ(events[0].payload.dump(), R"({"title":"Download complete","body":"Song","path":"/m/Song.mp3"})");
  EXPECT_EQ(events[1].payload.dump(), R"({"title":"2 downloads failed","body":"A\nB"})");

  for (auto [face, name] : {std::pair{WebFace::Dev, "devhost"}, std::pair{WebFace::Serve, "server"}}) {
    Answers f;
    // The face is answered without a sink. The temporary shell is gone after this statement, so
    // the reply must have arrived by then.
    WebShell(face, nullptr).call("shell.face", json::object(), f.fn());
    ASSERT_EQ(f.got.size(), 1u);
    EXPECT_EQ(f.got[0].value, name);
  }
}

}  // namespace
}  // namespace lk
