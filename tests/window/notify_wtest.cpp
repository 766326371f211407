// Desktop notifications from the real program: real downloads (real yt-dlp
// and ffmpeg from a loopback server) end while the window is not in front,
// and the desktop's notification service (dunst, on a session bus of the
// test's own) receives the Notify calls, watched with dbus-monitor.
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/embedded_table.hpp"
#include "support/argv_recorder.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"
#include "window/gtk_harness.hpp"
#include "window/program_launch.hpp"
#include "window/x11_probe.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One Notify call as dbus-monitor prints it: its text arguments in order
// (application name, icon, summary, body, then the action ids and labels).
struct NotifyCall {
  std::vector<std::string> texts;
  bool has(const std::string& t) const {
    for (const auto& x : texts)
      if (x == t) return true;
    return false;
  }
};

std::vector<NotifyCall> notify_calls(const fs::path& monitor_log, const std::string& app_name) {
  std::vector<NotifyCall> out;
  std::istringstream in(test::read_text(monitor_log));
  static const std::regex text_line(R"re(^\s+(?:variant\s+)?string "(.*)"$)re");
  std::string line;
  NotifyCall* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("method call", 0) == 0 || line.rfind("signal", 0) == 0 || line.rfind("method return", 0) == 0) {
      current = nullptr;
      if (line.find("member=Notify") != std::string::npos) current = &out.emplace_back();
      continue;
    }
    std::smatch m;
    if (current != nullptr && std::regex_match(line, m, text_line)) current->texts.push_back(m[1]);
  }
  std::vector<NotifyCall> mine;
  for (auto& c : out)
    if (!c.texts.empty() && c.texts.front() == app_name) mine.push_back(std::move(c));
  return mine;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned != FALSE;
}

// A short MP3 tone made with the real ffmpeg.
std::string make_tone(const fs::path& dir) {
  const fs::path out = dir / "tone.mp3";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
             "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k", out.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return fs::exists(out) ? test::read_text(out) : std::string();
}

class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    ASSERT_TRUE(fs::exists("/usr/bin/dunst")) << "the notification service is missing: run scripts/setup";
    ASSERT_TRUE(x_.ok());
    logs_ = test::artifact_dir() / "notify";
    fs::create_directories(logs_);
    for (const char* f : {"dunst.log", "monitor.log", "program.log"}) fs::remove(logs_ / f);

    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    dunst_.pid = test::start_program("/usr/bin/dunst", {"-config", "/dev/null"}, logs_ / "dunst.log");
    ASSERT_GT(dunst_.pid, 0);
    ASSERT_TRUE(test::wait_until([&] { return name_has_owner(bus_, "org.freedesktop.Notifications"); }, 20s))
        << "dunst never took the notification service's name; see " << logs_ / "dunst.log";
    monitor_.pid = test::start_program(
        "/usr/bin/dbus-monitor",
        {"--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
        logs_ / "monitor.log");
    ASSERT_GT(monitor_.pid, 0);
    // The monitor is listening once it sees a probe of our own.
    ASSERT_TRUE(test::wait_until(
        [&] {
          GVariant* r = g_dbus_connection_call_sync(
              bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
              "Notify", g_variant_new("(susssasa{sv}i)", "probe", 0u, "", "probe", "", nullptr, nullptr, 1),
              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
          if (r != nullptr) g_variant_unref(r);
          return !notify_calls(logs_ / "monitor.log", "probe").empty();
        },
        20s))
        << "dbus-monitor saw nothing";

    // Managed tools: a yt-dlp whose download runs (those that print the
    // final path) wait at a gate the test opens, then run the end-to-end
    // wrapper over the real yt-dlp, as every other call does at once; a
    // deno that answers its version; the system's ffmpeg.
    media_ = make_tone(home_.path());
    ASSERT_FALSE(media_.empty()) << "ffmpeg could not make the tone";
    const fs::path tools = home_.tool_dir();
    fs::create_directories(tools);
    fs::create_directories(home_.path() / "gate");
    test::write_text(tools / "yt-dlp",
                     "#!/bin/sh\n"
                     "unset http_proxy https_proxy HTTPS_PROXY ALL_PROXY\n"
                     "wrapper='" LARKSPUR_SOURCE_DIR "/tests/e2e/lib/ytdlp-wrapper.py'\n"
                     "download=\n"
                     "for a in \"$@\"; do [ \"$a\" = 'after_move:%(filepath)s' ] && download=1; done\n"
                     "[ -n \"$download\" ] || exec python3 \"$wrapper\" \"$@\"\n"
                     "touch \"$HOME/gate/waiting.$$\"\n"
                     "i=0; while [ ! -e \"$HOME/gate/open\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "exec python3 \"$wrapper\" \"$@\"\n");
    test::write_fake_deno(tools / "deno");
    for (const char* name : {"yt-dlp", "deno"}) fs::permissions(tools / name, fs::perms::owner_all);
    fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
    test::write_text(home_.path() / "e2e-fixture.json",
                     R"({"media": ")" + media_server_.base_url() + R"(", "playlists": {}, "searchResults": 0})");
    music_ = home_.path() / "Music";
    fs::create_directories(music_);
  }

  void TearDown() override {
    if (program_.pid > 0) {
      kill(program_.pid, SIGTERM);
      test::wait_until([&] { return waitpid(program_.pid, nullptr, WNOHANG) == program_.pid; }, 15s);
      program_.pid = 0;
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  void write_settings(const std::string& notifications) {
    test::write_text(home_.settings_file(), R"({"downloadPath": ")" + music_.string() +
                                                R"(", "notifications": )" + notifications + "}");
  }

  // Starts Larkspur with these videos' links (handed to the page as pastes),
  // takes the focus away from its window, lets the downloads run once all of
  // them wait at the gate, and waits for their files.
  void download_unfocused(const std::vector<std::string>& ids) {
    std::vector<std::string> links;
    for (const auto& id : ids) {
      media_server_.serve("/media/" + id + ".mp3", test::FixtureResponse::text(media_, "audio/mpeg"));
      links.push_back("https://www.youtube.com/watch?v=" + id);
    }
    const std::string path = opener_.program().parent_path().string() + ":" + std::getenv("PATH");
    program_.pid = test::start_program(LARKSPUR_PROGRAM, links, logs_ / "program.log", {"PATH=" + path});
    ASSERT_GT(program_.pid, 0);
    ASSERT_TRUE(test::wait_until([&] { return x_.find("Larkspur").has_value(); }, 30s)) << "no window";
    x_.unfocus_all();
    const auto waiting = [&] {
      std::size_t n = 0;
      for (const auto& e : fs::directory_iterator(home_.path() / "gate")) n += e.path().filename().string().rfind("waiting", 0) == 0;
      return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return waiting() == ids.size(); }, 90s))
        << waiting() << " of " << ids.size() << " downloads started; see " << logs_ / "program.log";
    x_.unfocus_all();
    test::write_text(home_.path() / "gate" / "open", "");
    const auto files = [&] {
      std::size_t n = 0;
      for (const auto& e : fs::directory_iterator(music_)) n += e.path().extension() == ".mp3";
      return n;
    };
    ASSERT_TRUE(test::wait_until([&] { return files() == ids.size(); }, 90s))
        << files() << " of " << ids.size() << " files downloaded; see " << logs_ / "program.log";
  }

  std::vector<NotifyCall> larkspur_calls() { return notify_calls(logs_ / "monitor.log", "Larkspur"); }

  test::TempHome home_;
  test::X11Probe x_;
  test::FixtureServer media_server_{test::FixtureServer::Http};
  test::ArgvRecorder opener_{"xdg-open"};
  fs::path logs_, music_;
  std::string media_;
  GDBusConnection* bus_ = nullptr;
  test::ProgramReaper dunst_, monitor_, program_;
};

TEST_F(Notify, ADownloadThatEndsWhileTheWindowIsNotInFrontIsNotified) {
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the program carries no page";
  write_settings(R"({"enabled": true})");  // an older record, without the two switches
  download_unfocused({"ntfone"});
  ASSERT_TRUE(test::wait_until([&] { return !larkspur_calls().empty(); }, 15s))
      << "no notification; see " << logs_ / "program.log" << " and " << logs_ / "monitor.log";
  std::this_thread::sleep_for(2s);
  const auto calls = larkspur_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].has("Download complete"));
  EXPECT_TRUE(calls[0].has("Loopback tone ntfone"));
  EXPECT_TRUE(calls[0].has("Show in folder"));
  EXPECT_TRUE(calls[0].has("app.larkspur")) << "the desktop entry the service is told of";

  // "Show in folder" comes back to the application as its action, which
  // reveals the file: with no file manager on this bus, by opening its folder.
  fs::path file;
  for (const auto& e : fs::directory_iterator(music_)) file = e.path();
  GVariantBuilder params;
  g_variant_builder_init(&params, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&params, "v", g_variant_new_string(file.c_str()));
  GVariant* r = g_dbus_connection_call_sync(bus_, "app.larkspur", "/app/larkspur", "org.gtk.Actions", "Activate",
                                            g_variant_new("(sava{sv})", "reveal-file", &params, nullptr), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(r, nullptr) << "the application did not take its action";
  g_variant_unref(r);
  ASSERT_TRUE(opener_.wait_for_calls(1, 15000)) << "nothing was opened";
  EXPECT_EQ(opener_.calls().back(), std::vector<std::string>{music_.string()});
}

TEST_F(Notify, DownloadsEndingTogetherGiveOneSummary) {
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the program carries no page";
  write_settings(R"({"enabled": true, "onComplete": true, "onError": true, "sound": false})");
  download_unfocused({"ntfsa", "ntfsb", "ntfsc"});
  ASSERT_TRUE(test::wait_until([&] { return !larkspur_calls().empty(); }, 15s)) << "no notification";
  std::this_thread::sleep_for(3s);
  const auto calls = larkspur_calls();
  ASSERT_EQ(calls.size(), 1u) << "a burst instead of one summary";
  EXPECT_TRUE(calls[0].has("3 downloads complete"));
  EXPECT_FALSE(calls[0].has("Download complete"));
}

TEST_F(Notify, NothingWhenTheSwitchIsOff) {
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the program carries no page";
  write_settings(R"({"enabled": false, "onComplete": true, "onError": true})");
  download_unfocused({"ntfoff"});
  // Longer than the page waits to gather endings.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(larkspur_calls().empty());
}

}  // namespace
}  // namespace lk
