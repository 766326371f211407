// The HTTP client against loopback HTTP and HTTPS fixture servers.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

namespace lk::http {
namespace {

using lk::test::FixtureRequest;
using lk::test::FixtureResponse;
using lk::test::FixtureServer;
using lk::test::TestCa;
using namespace std::chrono_literals;

// Drives fetch, fetch_partial and fetch_async against loopback servers that echo, redirect, stall,
// delay or drop, and compares status, body, final address and error text. This helper builds the
// request most tests start from, with the fixture CA set so that HTTPS fixtures are accepted; the
// tests then change single fields. A transport failure makes the result itself an error, whereas
// an HTTP error status is an ordinary response, so ok() is checked before the response is read.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  r.ca_file = TestCa::shared().ca_file_text();
  return r;
}

TEST(HttpClient, SendsQueryHeadersAndUserAgentAndReadsStatus) {
  FixtureServer server(FixtureServer::Https);
  // The handler sends back what it received, so one comparison of the body checks the query, the
  // user agent and the extra header as they went over the wire.
  server.route("/echo", [](const FixtureRequest& r) {
    auto resp = FixtureResponse::text("q=" + r.query + " ua=" + r.header("user-agent") + " x=" + r.header("x-thing"));
    resp.status = 201;
    resp.reason = "Made It";
    return resp;
  });
  Request r = get(server.url("/echo"));
  // Both values need encoding: the spaces become "+" and each "=" becomes "%3D", as the echoed
  // query and the final address show.
  r.query = {{"search_query", "lofi hip hop"}, {"sp", "EgIQAQ=="}};
  r.headers = {{"X-Thing", "yes"}};
  r.user_agent = "larkspur/1.0";

  auto resp = fetch(r);
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->reason, "Made It");
  // The status line uses the standard phrase for 201, while reason keeps the words the server
  // sent.
  EXPECT_EQ(resp->status_line(), "201 Created");
  EXPECT_EQ(resp->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(resp->text(), "q=search_query=lofi+hip+hop&sp=EgIQAQ%3D%3D ua=larkspur/1.0 x=yes");
  EXPECT_EQ(resp->final_url, server.url("/echo?search_query=lofi+hip+hop&sp=EgIQAQ%3D%3D"));
}

TEST(HttpClient, FollowsRedirectsAcrossHostsAndReportsTheFinalAddress) {
  FixtureServer first(FixtureServer::Https);
  FixtureServer second(FixtureServer::Https);
  // The explicit length keeps the leading zero byte, at which a plain C string would end: two
  // bytes and the seven of "payload" make 9.
  second.serve("/asset.bin", FixtureResponse::bytes(std::string("\x00\x01payload", 9)));
  first.redirect("/start", first.url("/hop"), 301);
  // The second hop leaves the first server, so final_url has to name the second one.
  first.redirect("/hop", second.url("/asset.bin", "localhost"), 302);

  auto resp = fetch(get(first.url("/start")));
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, std::string("\x00\x01payload", 9));
  EXPECT_EQ(resp->final_url, second.url("/asset.bin", "localhost"));
  EXPECT_EQ(second.hits("/asset.bin"), 1u);

  // A loop ends in an error once the redirect budget is spent.
  first.redirect("/loop", first.url("/loop"));
  Request loop = get(first.url("/loop"));
  // Three redirects may be followed, so the server sees the first request and three more, the 4
  // hits counted below, before the fetch gives up.
  loop.max_redirects = 3;
  auto looped = fetch(loop);
  ASSERT_FALSE(looped.ok());
  EXPECT_NE(looped.error().message().find("redirect"), std::string::npos) << looped.error().message();
  EXPECT_EQ(first.hits("/loop"), 4u);
}

TEST(HttpClient, TrustsTheExtraCaOnlyWhenGivenAndStillTrustsTheSystemStore) {
  FixtureServer server(FixtureServer::Https);
  server.serve("/", FixtureResponse::text("hello"));

  // Built by hand and not with get(), so that no CA file is set and the fixture's certificate is
  // refused.
  Request untrusted;
  untrusted.url = server.url("/");
  auto refused = fetch(untrusted);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("certificate"), std::string::npos) << refused.error().message();

  Request missing_file = get(server.url("/"));
  // An unreadable CA file fails the request with an error naming the path; it is not skipped in
  // favour of the default trust.
  missing_file.ca_file = "/nonexistent/ca.pem";
  auto bad = fetch(missing_file);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Could not read CA file /nonexistent/ca.pem");

  auto ok = fetch(get(server.url("/")));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->text(), "hello");
}

TEST(HttpClient, ErrorStatusesAreResponsesAndSinksOnlyGetSuccessBodies) {
  FixtureServer server(FixtureServer::Http);
  // The lambda is called on the spot, which allows the status to be changed before the response is
  // handed over.
  server.serve("/missing", [] {
    auto r = FixtureResponse::text("no such thing");
    r.status = 404;
    return r;
  }());
  server.serve("/big", FixtureResponse::bytes(std::string(300000, 'x')));

  std::string sunk;
  Request r = get(server.url("/missing"));
  // Returning true asks for more data. The sink stays on this request when the address is changed
  // below.
  r.body_sink = [&](const char* d, std::size_t n) {
    sunk.append(d, n);
    return true;
  };
  auto resp = fetch(r);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->status_line(), "404 Not Found");
  EXPECT_FALSE(resp->success());
  // The error page lands in body although a sink is set, so a caller writing to a file does not
  // store it as the download.
  EXPECT_EQ(resp->body, "no such thing");
  EXPECT_TRUE(sunk.empty());

  // Nothing was sunk by the 404, so the sink's text must now equal the 300000 bytes of this
  // response, and body stays empty.
  r.url = server.url("/big");
  auto big = fetch(r);
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->body.empty());
  EXPECT_EQ(sunk, std::string(300000, 'x'));

  // A sink that refuses more data stops the transfer with an error.
  r.body_sink = [](const char*, std::size_t) { return false; };
  auto stopped = fetch(r);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "The download was stopped by its receiver");
}

TEST(HttpClient, DecodesTheBodyByItsDeclaredCharset) {
  FixtureServer server(FixtureServer::Http);
  // Byte 0x96 is an en dash in Windows-1252 but a control character in strict ISO-8859-1. The
  // expected text shows that the declared label is read as Windows-1252, as browsers do.
  server.serve("/latin", FixtureResponse::text("Beyonc\xE9 \x96 live", "text/html; charset=ISO-8859-1"));
  // With no charset declared the body is taken as UTF-8: the two-byte "é" passes unchanged, and
  // the invalid byte 0xFF becomes the replacement character U+FFFD.
  server.serve("/none", FixtureResponse::text("caf\xC3\xA9 \xFF", "text/html"));
  auto latin = fetch(get(server.url("/latin")));
  ASSERT_TRUE(latin.ok());
  EXPECT_EQ(latin->text(), "Beyonc\xC3\xA9 \xE2\x80\x93 live");
  auto none = fetch(get(server.url("/none")));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->text(), "caf\xC3\xA9 \xEF\xBF\xBD");
}

TEST(HttpClient, TransportFailuresAreErrors) {
  FixtureServer server(FixtureServer::Http);
  auto slow = FixtureResponse::text("late");
  slow.delay = 3s;
  server.serve("/slow", slow);
  auto dropped = FixtureResponse::text("never");
  dropped.drop = true;
  server.serve("/drop", dropped);

  auto refused = fetch(get(lk::test::refused_url("/x")));
  ASSERT_FALSE(refused.ok());
  // Leaving out the first letter lets the search match both "Connect" and "connect".
  EXPECT_NE(refused.error().message().find("onnect"), std::string::npos) << refused.error().message();

  Request limited = get(server.url("/slow"));
  // The answer is held back for 3 seconds, ten times this limit, so the timeout comes first.
  limited.total_timeout = 300ms;
  auto timed_out = fetch(limited);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_NE(timed_out.error().message().find("timed out"), std::string::npos) << timed_out.error().message();

  auto empty = fetch(get(server.url("/drop")));
  // Only the failure is checked here, not its wording.
  ASSERT_FALSE(empty.ok());
}

TEST(HttpClient, AStalledTransferIsAbandonedAndPartialFetchKeepsTheHeaders) {
  FixtureServer server(FixtureServer::Https);
  auto stall = FixtureResponse::bytes(std::string(100000, 'z'));
  // The server declares more than it sends: after 1000 of the 100000 bytes nothing follows, and
  // the client is left waiting.
  stall.stall_after = 1000;
  server.serve("/stall", stall);

  Request r = get(server.url("/stall"));
  r.stall_timeout = 1s;  // no total limit: only the lack of progress ends it
  auto whole = fetch(r);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().message(), "The transfer stalled: no data for 1 seconds");

  // The same stalled request succeeds in this form because the headers had arrived. The stall is
  // reported in body_error, next to the 1000 bytes received so far.
  auto partial = fetch_partial(r);
  ASSERT_TRUE(partial.ok()) << partial.error().message();
  EXPECT_EQ(partial->status, 200);
  ASSERT_TRUE(partial->body_error.has_value());
  EXPECT_EQ(*partial->body_error, "The transfer stalled: no data for 1 seconds");
  EXPECT_EQ(partial->body.size(), 1000u);

  // Without a stall the partial form has no body error.
  server.serve("/fine", FixtureResponse::text("fine"));
  auto fine = fetch_partial(get(server.url("/fine")));
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(fine->body_error.has_value());
}

TEST(HttpClient, CancellingTheAwaitingTaskAbandonsTheRequest) {
  using namespace boost::asio::experimental::awaitable_operators;
  FixtureServer server(FixtureServer::Http);
  auto stall = FixtureResponse::bytes(std::string(1000, 'z'));
  // Ten bytes arrive and then nothing, so this request would keep the only blocking thread
  // occupied.
  stall.stall_after = 10;
  server.serve("/hang", stall);
  server.serve("/ok", FixtureResponse::text("ok"));

  Runtime rt(1, 1);  // one blocking thread: the second request needs the first one gone
  std::promise<std::pair<int, std::string>> done;
  boost::asio::co_spawn(
      rt.executor(),
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
        // Named operands: g++ 12 may destroy temporaries of a co_await
        // expression twice.
        Request hang = get(server.url("/hang"));
        auto fetching = fetch_async(rt.blocking_pool(), std::move(hang));
        auto waiting = timer.async_wait(boost::asio::use_awaitable);
        // The operator cancels the operand that loses and resumes once both have ended. The timer
        // should win after 200 ms, giving index 1, and the fetch is then cancelled.
        auto winner = co_await (std::move(fetching) || std::move(waiting));
        // The pool thread is free again: a second request goes through.
        Request ok = get(server.url("/ok"));
        auto next = co_await fetch_async(rt.blocking_pool(), std::move(ok));
        // On failure the error message takes the place of the text, so the comparison at the end
        // shows what went wrong.
        done.set_value({static_cast<int>(winner.index()), next.ok() ? next->text() : next.error().message()});
      },
      boost::asio::detached);
  auto fut = done.get_future();
  // The stall limit is a minute; only the cancellation can end it sooner.
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
  auto [winner, text] = fut.get();
  EXPECT_EQ(winner, 1);
  EXPECT_EQ(text, "ok");
  rt.shutdown();
}

}  // namespace
}  // namespace lk::http
