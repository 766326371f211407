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
#include <string_view>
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

// A download that fails when the test lets it, after the others have ended;
// its "Download failed" closes a test: the page handles endings in order, so
// once it is told, whatever the page was going to tell of the downloads that
// ended before it has been told too.
constexpr std::string_view kClosingId = "ntfclosing";

bool file_starting_with(const fs::path& dir, std::string_view prefix) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) return true;
  return false;
}

struct NotifyCase {
  const char* name;
  const char* settings;           // the stored "notifications" record
  std::vector<std::string> ids;   // downloads that end together, the window not in front
  // What each notification told before the closing one carries, in order.
  std::vector<std::vector<std::string>> told;
  std::vector<std::string> never;  // texts no notification carries
  bool reveal = false;            // also take "Show in folder" back to the application
};

void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class Notify : public ::testing::TestWithParam<NotifyCase> {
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
                     // The closing download waits at a gate of its own, then fails.
                     "case \"$*\" in *" + std::string(kClosingId) + "*)\n"
                     "  touch \"$HOME/gate/closing.$$\"\n"
                     "  i=0; while [ ! -e \"$HOME/gate/fail\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "  echo 'ERROR: the closing download fails' >&2; exit 1;;\n"
                     "esac\n"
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
    // Room for every download at once, the closing one too.
    test::write_text(home_.settings_file(), R"({"downloadPath": ")" + music_.string() +
                                                R"(", "maxConcurrentDownloads": 10, "notifications": )" +
                                                notifications + "}");
  }

  // Starts Larkspur with these videos' links and the closing download's
  // (handed to the page as pastes), takes the focus away from its window,
  // lets the downloads run once all of them wait at their gates (the closing
  // one stays at its own), and waits for their files.
  void download_unfocused(const std::vector<std::string>& ids) {
    std::vector<std::string> links;
    for (const auto& id : ids) {
      media_server_.serve("/media/" + id + ".mp3", test::FixtureResponse::text(media_, "audio/mpeg"));
      links.push_back("https://www.youtube.com/watch?v=" + id);
    }
    const std::string closing(kClosingId);
    media_server_.serve("/media/" + closing + ".mp3", test::FixtureResponse::text(media_, "audio/mpeg"));
    links.push_back("https://www.youtube.com/watch?v=" + closing);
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
    ASSERT_TRUE(test::wait_until([&] { return file_starting_with(home_.path() / "gate", "closing."); }, 90s))
        << "the closing download never started; see " << logs_ / "program.log";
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

  // Lets the closing download (started with the others, waiting at its own
  // gate) fail, and waits until its failure is told.
  void close_with_a_failure() {
    test::write_text(home_.path() / "gate" / "fail", "");
    ASSERT_TRUE(test::wait_until(
        [&] {
          const auto calls = larkspur_calls();
          return !calls.empty() && calls.back().has("Download failed");
        },
        60s))
        << "the closing failure was not told; see " << logs_ / "program.log" << " and " << logs_ / "monitor.log";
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

// Downloads end while the window is not in front; what the desktop's
// notification service is told, up to the closing failure, is exactly the
// row's list.
TEST_P(Notify, EndingsAreToldAsTheSwitchesSay) {
  const NotifyCase& c = GetParam();
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the program carries no page";
  write_settings(c.settings);
  download_unfocused(c.ids);
  ASSERT_TRUE(test::wait_until([&] { return larkspur_calls().size() >= c.told.size(); }, 15s))
      << "no notification; see " << logs_ / "program.log" << " and " << logs_ / "monitor.log";
  close_with_a_failure();
  const auto calls = larkspur_calls();
  ASSERT_EQ(calls.size(), c.told.size() + 1) << "see " << logs_ / "monitor.log";
  for (std::size_t i = 0; i < c.told.size(); ++i)
    for (const auto& text : c.told[i]) EXPECT_TRUE(calls[i].has(text)) << "notification " << i << ": " << text;
  for (const auto& call : calls)
    for (const auto& text : c.never) EXPECT_FALSE(call.has(text)) << text;
  if (!c.reveal) return;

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Notify,
    ::testing::Values(
        // An older record, without the two switches: both count as on.
        NotifyCase{"OneDownload", R"({"enabled": true})", {"ntfone"},
                   {{"Download complete", "Loopback tone ntfone", "Show in folder", "app.larkspur"}}, {}, true},
        NotifyCase{"EndingsTogetherGiveOneSummary",
                   R"({"enabled": true, "onComplete": true, "onError": true, "sound": false})",
                   {"ntfsa", "ntfsb", "ntfsc"}, {{"3 downloads complete"}}, {"Download complete"}},
        NotifyCase{"CompletionsSwitchedOff", R"({"enabled": true, "onComplete": false, "onError": true})",
                   {"ntfoff"}, {}, {"Download complete"}}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lk
