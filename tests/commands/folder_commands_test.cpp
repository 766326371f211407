// select_folder and open_folder through the command table, with the
// chooser's dismissal and the opener replaced by stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "app/back_end.hpp"
#include "commands/folder_chooser.hpp"
#include "support/argv_recorder.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

// Answers every request with a fixed outcome, from another thread as the
// window would.
class FixedChooser final : public FolderChooser {
 public:
  explicit FixedChooser(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  void choose_folder(std::string title, Done done) override {
    // Recorded before the answering thread starts: the reply that lets a test read the titles
    // comes out of that thread, so the write is finished by then.
    titles.push_back(title);
    // The thread takes its own callback and a copy of the answer, so it touches no member of the
    // chooser.
    threads_.emplace_back([done = std::move(done), a = answer_] { done(a); });
  }
  ~FixedChooser() override {
    // Destroying a std::thread that was not joined would end the program.
    for (auto& t : threads_) t.join();
  }
  std::vector<std::string> titles;

 private:
  std::optional<std::string> answer_;
  std::vector<std::thread> threads_;
};

class FolderCommands : public ::testing::Test {
 protected:
  FolderCommands() {
    be_ = BackEnd::start({.workers = 2, .blocking_threads = 1});
  }
  // The chooser is set through a free function and not on the back end, so it is cleared here to
  // keep one test's chooser out of the next.
  ~FolderCommands() override { set_folder_chooser(nullptr); }

  Reply call(const std::string& name, const json& args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    be_->dispatcher()->dispatch(name, args, [&p](Reply r) { p.set_value(std::move(r)); });
    // The ten seconds only record a failure. f.get() still waits for the reply, because the
    // callback refers to the local promise and must not find it gone.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }

  test::TempHome home_;
  std::unique_ptr<BackEnd> be_;
};

TEST_F(FolderCommands, SelectFolderAnswers) {
  struct Case {
    const char* name;
    bool has_chooser;
    std::optional<std::string> chosen;
    Reply expected;
  };
  // Having no chooser and dismissing one give the same error. In the last case the lone byte E9 is
  // not valid UTF-8, so the reply holds EF BF BD, the replacement character, in its place.
  const std::vector<Case> cases = {
      {"no window", false, std::nullopt, Reply::failure("No folder selected")},
      {"dismissed", true, std::nullopt, Reply::failure("No folder selected")},
      {"chosen", true, "/home/u/Music", Reply::success("/home/u/Music")},
      {"invalid UTF-8 replaced", true, std::string("/home/u/caf\xe9"), Reply::success("/home/u/caf\xef\xbf\xbd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chooser = c.has_chooser ? std::make_shared<FixedChooser>(c.chosen) : nullptr;
    set_folder_chooser(chooser);
    Reply r = call("select_folder", json::object());
    EXPECT_EQ(r.ok, c.expected.ok);
    EXPECT_EQ(r.value, c.expected.value);
    EXPECT_EQ(r.error, c.expected.error);
    if (chooser) {
      EXPECT_EQ(chooser->titles, std::vector<std::string>{"Select Download Folder"});
    }
  }
}

TEST_F(FolderCommands, OpenFolderStartsTheOpenerFromThePath) {
  test::ArgvRecorder opener("xdg-open");
  // Copied into a string, since the pointer from getenv may no longer hold the old value once
  // setenv has run.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("PATH", (opener.program().parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  Reply opened = call("open_folder", {{"path", home_.path().string()}});
  Reply missing_arg = call("open_folder", json::object());
  ::setenv("PATH", "/nonexistent", 1);
  // With PATH naming a folder that does not exist, the opener cannot be found, which is the "os
  // error 2" expected below.
  Reply no_opener = call("open_folder", {{"path", home_.path().string()}});
  ::setenv("PATH", saved_path.c_str(), 1);
  // An empty string here stands for a variable that was not set, so it stays unset.
  if (!saved_bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);

  // The checks wait until the environment is restored, because a failing ASSERT leaves the test at
  // once and would skip the restoring.
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(opened.value, ojson(nullptr));
  // The opener is a process of its own and may record its arguments after the reply has come, so
  // the test waits for the record before comparing.
  ASSERT_TRUE(opener.wait_for_calls(1));
  EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{home_.path().string()}});
  EXPECT_FALSE(missing_arg.ok);
  ASSERT_FALSE(no_opener.ok);
  EXPECT_EQ(no_opener.error, "Failed to open folder: No such file or directory (os error 2)");
}

TEST_F(FolderCommands, OpenFileOpensTheFileItselfAndSaysWhyNot) {
  test::ArgvRecorder opener("xdg-open");
  const std::filesystem::path song = home_.path() / "song.mp3";
  test::write_text(song, "x");
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (opener.program().parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  Reply opened = call("open_file", {{"path", song.string()}});
  // The opener can still be found for this call, so the failure comes from the absent file.
  Reply missing = call("open_file", {{"path", (home_.path() / "gone.mp3").string()}});
  ::setenv("PATH", saved_path.c_str(), 1);

  ASSERT_TRUE(opened.ok) << opened.error;
  ASSERT_TRUE(opener.wait_for_calls(1));
  // One recorded call for two requests: the absent file was refused without starting the opener.
  EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{song.string()}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "Failed to open file: No file at " + (home_.path() / "gone.mp3").string());
}

}  // namespace
}  // namespace lk
