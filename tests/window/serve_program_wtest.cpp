// `larkspur serve` as a user starts it: the installed program, no display,
// its own process. It refuses plain HTTP off loopback, keeps its access token
// readable by the user alone across restarts, never writes the token into
// a log that is not a terminal, and replaces it on --new-token.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "support/web_client.hpp"
#include "window/program_launch.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Ended {
  bool ended = false;
  int status = -1;
};

Ended wait_end(pid_t pid, std::chrono::milliseconds limit) {
  Ended e;
  test::wait_until(
      [&] {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid) return false;
        e.ended = true;
        e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit);
  return e;
}

struct ServeProgram : ::testing::Test {
  test::TempHome home;
  test::TempDir tmp;
  fs::path log = tmp.path() / "serve.log";
  fs::path downloads = tmp.path() / "Downloads";

  std::vector<std::string> env() const {
    return test::environment_for_home(home.path(), {"DISPLAY=", "WAYLAND_DISPLAY="});
  }
  std::string output() const { return test::read_text(log); }
  fs::path token_file() const { return home.settings_dir() / "serve-token"; }
  std::string kept_token() const {
    std::string t = test::read_text(token_file());
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }

  // The port the server says it listens on, once it has said so.
  std::optional<unsigned short> announced_port() const {
    static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+)/)");
    std::smatch m;
    const std::string out = output();
    if (!std::regex_search(out, m, listening)) return std::nullopt;
    return static_cast<unsigned short>(std::stoi(m[1]));
  }

  // Starts the server on a loopback port it picks itself (port 0, bound by
  // the server, so no other process can take it in between) and waits until
  // it says which; then asks for the page with `token` and stops it with
  // SIGTERM. The status of the first visit (303 with the right token).
  int run_once(const std::vector<std::string>& extra, const std::string& token_to_try = "") {
    fs::remove(log);
    std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--downloads", downloads.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    test::ProgramReaper reaper{test::start_program(LARKSPUR_PROGRAM, args, log, env())};
    EXPECT_GT(reaper.pid, 0);
    EXPECT_TRUE(test::wait_until([&] { return announced_port().has_value(); }, 30s)) << output();
    const unsigned short port = announced_port().value_or(0);
    EXPECT_NE(port, 0) << output();
    const std::string token = token_to_try.empty() ? kept_token() : token_to_try;
    test::WebRequest r;
    r.target = "/?token=" + token;
    const int status = test::web_request(port, r).status;
    ::kill(reaper.pid, SIGTERM);
    const Ended e = wait_end(reaper.pid, 20s);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, 0) << output();
    reaper.pid = 0;
    return status;
  }
};

TEST_F(ServeProgram, RefusesWhatWouldExposeItAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Nothing here binds: every case is refused before listening.
  const std::vector<Case> cases = {
      {{"--listen", "0.0.0.0:18765"}, "without TLS"},
      {{"--listen", "[::]:18765"}, "--insecure-http"},
      {{"--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
      {{"--listen", "nowhere"}, "--listen"},
      {{"--frobnicate"}, "--frobnicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    fs::remove(log);
    std::vector<std::string> args = {"serve"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::ProgramReaper reaper{test::start_program(LARKSPUR_PROGRAM, args, log, env())};
    const Ended e = wait_end(reaper.pid, 20s);
    ASSERT_TRUE(e.ended) << "still running: " << output();
    reaper.pid = 0;
    EXPECT_EQ(e.status, 2);
    EXPECT_NE(output().find(c.says), std::string::npos) << output();
  }
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(ServeProgram, KeepsItsTokenPrivateAcrossRestartsUntilANewOneIsAsked) {
  EXPECT_EQ(run_once({}), 303);
  const std::string first = kept_token();
  ASSERT_EQ(first.size(), 64u);
  struct stat st{};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The log is not a terminal: where the token is, never the token itself.
  EXPECT_EQ(output().find(first), std::string::npos) << output();
  EXPECT_NE(output().find(token_file().string()), std::string::npos) << output();
  EXPECT_TRUE(fs::is_directory(downloads));

  EXPECT_EQ(run_once({}), 303);
  EXPECT_EQ(kept_token(), first);

  EXPECT_EQ(run_once({"--new-token"}, first), 403);
  EXPECT_NE(kept_token(), first);
  EXPECT_EQ(kept_token().size(), 64u);
}

}  // namespace
}  // namespace lk
