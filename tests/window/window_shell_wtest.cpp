// The real window under Xvfb: GTK 4, WebKitGTK 6.0, the program's own scheme
// and the command bridge, driven in this process; and the real program
// started as a user would start it.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/post.hpp>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/back_end.hpp"
#include "downloads/download_events.hpp"
#include "core/embedded_table.hpp"
#include "core/events.hpp"
#include "platform/linux/application.hpp"
#include "platform/linux/window.hpp"
#include "support/argv_recorder.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"
#include "window/gtk_harness.hpp"

namespace lk {
namespace {

using namespace std::chrono_literals;
using test::page_until;
using test::page_value;

const char* kProbePage = LARKSPUR_TEST_FIXTURES "/window/page";

class WindowShellTest : public ::testing::Test {
 protected:
  void open(const AssetSource* assets) {
    gtk::ApplicationOptions o;
    o.assets = assets;
    // No outside service is reachable from the tests: every endpoint refuses.
    o.endpoints.github_api = test::refused_url("");
    o.endpoints.github_web = test::refused_url("");
    o.endpoints.youtube = test::refused_url("");
    o.endpoints.ffmpeg_site = test::refused_url("");
    o.updater.current_version = "1.1.0";
    o.updater.platform = updater_platform_key();
    o.updater.target = home_.path() / "larkspur";
    o.opener.open = opener_.program().string();
    o.opener.bus_send.clear();
    o.restart = [this] { restarted_ = true; };
    o.call_observer = [this](const std::string& name) {
      std::lock_guard lock(m_);
      calls_.insert(name);
    };
    back_end_ = BackEnd::start({.endpoints = o.endpoints, .workers = 2, .blocking_threads = 2});
    app_ = std::make_unique<gtk::Application>(back_end_->runtime(), back_end_->dispatcher(), back_end_->events(),
                                              back_end_->context()->state.tool_settings, std::move(o));
    app_->open_window(nullptr);
  }

  void TearDown() override {
    app_.reset();
    test::pump_for(100ms);
    if (back_end_) back_end_->stop();
  }

  WebKitWebView* view() { return app_->window()->web_view(); }
  GtkWindow* window() { return app_->window()->gtk_window(); }

  // Calls through the real bridge from the page and returns the answer object.
  json call(const std::string& cmd, const json& args = json::object()) {
    const std::string key = "k" + std::to_string(++counter_);
    page_value(view(), "window.__call(" + json(key).dump() + "," + json(cmd).dump() + "," + args.dump() + "), 0");
    EXPECT_TRUE(page_until(view(), "window.__probe.answers[" + json(key).dump() + "] !== undefined", 20s)) << cmd;
    return page_value(view(), "window.__probe.answers[" + json(key).dump() + "]").value_or(json());
  }

  bool saw_call(const std::string& name) {
    std::lock_guard lock(m_);
    return calls_.count(name) > 0;
  }

  void open_probe_page() {
    probe_assets_ = std::make_unique<DirAssetSource>(kProbePage);
    open(probe_assets_.get());
    ASSERT_TRUE(page_until(view(), "window.__probe && window.__probe.loaded", 30s)) << "the probe page never loaded";
  }

  test::TempHome home_;
  test::ArgvRecorder opener_{"xdg-open"};
  std::unique_ptr<BackEnd> back_end_;
  std::unique_ptr<DirAssetSource> probe_assets_;
  std::unique_ptr<gtk::Application> app_;
  int counter_ = 0;
  bool restarted_ = false;
  std::mutex m_;
  std::set<std::string> calls_;
};

TEST_F(WindowShellTest, PageReachesTheBackEndAndReceivesEvents) {
  test::write_text(home_.settings_file(),
                   R"({"downloadPath": "/music/kept", "maxConcurrentDownloads": 2})");
  open_probe_page();

  // The window as configured.
  EXPECT_STREQ(gtk_window_get_title(window()), "Larkspur");
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(window())), "main");
  int w = 0, h = 0;
  gtk_window_get_default_size(window(), &w, &h);
  EXPECT_EQ(w, 880);
  EXPECT_EQ(h, 720);
  gtk_widget_get_size_request(GTK_WIDGET(view()), &w, &h);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 560);

  // The page runs from the program's own, secure origin.
  EXPECT_EQ(page_value(view(), "window.__probe.origin"), json("larkspur://app"));
  EXPECT_EQ(page_value(view(), "window.__probe.secure"), json(true));

  // A command through the real bridge, answered by the command table.
  json settings = call("load_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["downloadPath"], "/music/kept");
  EXPECT_EQ(settings["ok"]["maxConcurrentDownloads"], 2);

  // Shell facilities and rejected calls.
  EXPECT_EQ(call("shell.app_version"), json({{"ok", "1.1.0"}}));
  json update = call("shell.update_check");
  EXPECT_NE(update.value("error", "").find("not configured"), std::string::npos) << update.dump();
  EXPECT_FALSE(restarted_);
  EXPECT_EQ(call("shell.restart"), json({{"ok", nullptr}}));
  EXPECT_TRUE(test::pump_until([&] { return restarted_; }, 5s)) << "restart was not asked of the application";
  struct Case {
    std::string cmd;
    json args;
    std::string error_has;
  };
  const std::vector<Case> rejected = {
      {"no_such_command", json::object(), "command `no_such_command` not found"},
      {"LOAD_SETTINGS", json::object(), "command `LOAD_SETTINGS` not found"},
      {"open_folder", json::object(), "path"},
      {"open_folder", {{"path", 42}}, "path"},
      {"shell.no_such_facility", json::object(), "not found"},
      {"shell.notify", {{"body", "no title"}}, "\"title\""},
      // A window without a GApplication cannot reach the desktop's notifications.
      {"shell.notify", {{"title", "Download complete"}, {"body", "Song"}}, "session bus"},
  };
  for (const auto& c : rejected) {
    json answer = call(c.cmd, c.args);
    ASSERT_TRUE(answer.contains("error")) << c.cmd << " " << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.error_has), std::string::npos) << answer.dump();
  }

  // An event emitted on a runtime thread reaches the page's event function.
  boost::asio::post(back_end_->runtime().executor(), [hub = app_->events()] {
    hub->emit(event_name::download_progress, progress_payload("dl-1", 42.5, "1.0MiB/s", "00:09", "downloading"));
  });
  ASSERT_TRUE(page_until(view(), "window.__probe.events.length > 0", 10s));
  json event = page_value(view(), "window.__probe.events[0]").value();
  EXPECT_EQ(event["name"], "download_progress");
  EXPECT_EQ(event["payload"]["id"], "dl-1");
  EXPECT_EQ(event["payload"]["progress"], 42.5);
  EXPECT_EQ(event["payload"]["stage"], "downloading");

  // The content-security policy comes with the page, and the page's inline
  // script was refused by it.
  page_value(view(), "(fetch('/index.html').then(r => { window.__probe.csp = r.headers.get('Content-Security-Policy');"
                     " window.__probe.type = r.headers.get('Content-Type'); }), 0)");
  ASSERT_TRUE(page_until(view(), "window.__probe.csp !== undefined", 10s));
  EXPECT_EQ(page_value(view(), "window.__probe.csp"), json(gtk::content_security_policy()));
  EXPECT_EQ(page_value(view(), "window.__probe.type"), json("text/html; charset=utf-8"));
  EXPECT_EQ(page_value(view(), "typeof window.__inlineRan"), json("undefined"));
  EXPECT_EQ(page_value(view(), "window.__probe.violations.some(v => v.startsWith('script-src'))"), json(true));

  EXPECT_TRUE(test::save_page_screenshot(view(), test::artifact_dir() / "probe-page.png"));
}

// A facility that throws, or loses its reply, still answers the page once:
// the page's promise never hangs and nothing escapes into the toolkit.
TEST_F(WindowShellTest, AFacilityThatFailsStillAnswersThePage) {
  open_probe_page();
  app_->shell()->set("shell.app_version", [](const json&, ReplyFn) { throw std::runtime_error("broken"); });
  app_->shell()->set("shell.restart", [](const json&, ReplyFn) {});
  EXPECT_EQ(call("shell.app_version"), json({{"error", "Internal error in shell.app_version: broken"}}));
  EXPECT_EQ(call("shell.restart"), json({{"error", "shell.restart ended without an answer"}}));
  EXPECT_FALSE(restarted_);
  EXPECT_TRUE(call("load_settings").contains("ok"));
}

TEST_F(WindowShellTest, WebViewNeverLeavesTheApplicationsPage) {
  open_probe_page();
  const json here = page_value(view(), "location.href").value();
  EXPECT_EQ(here, json("larkspur://app/index.html"));

  // A script cannot navigate away or open windows...
  page_value(view(), "(location.href = 'https://example.invalid/'), 0");
  EXPECT_EQ(page_value(view(), "window.open('https://example.invalid/') === null"), json(true));
  // ...and neither can a load asked of the web view itself.
  webkit_web_view_load_uri(view(), "https://example.invalid/other");
  test::pump_for(800ms);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "larkspur://app/index.html");
  EXPECT_EQ(page_value(view(), "location.href"), here);
  EXPECT_EQ(page_value(view(), "window.__probe.loaded"), json(true)) << "the page was reloaded or replaced";
  // What the page itself started (scripts run from the window count as the
  // user's doing) went to the system's browser; the web view's own load did not.
  ASSERT_TRUE(opener_.wait_for_calls(1));
  for (const auto& c : opener_.calls()) EXPECT_EQ(c, std::vector<std::string>{"https://example.invalid/"});

  // Files outside the page's folder are not served.
  EXPECT_EQ(page_value(view(), "(fetch('/../../window_shell_wtest.cpp').then(r => window.__probe.escape = r.status)"
                               ".catch(() => window.__probe.escape = 'refused'), 0)"),
            json(0));
  ASSERT_TRUE(page_until(view(), "window.__probe.escape !== undefined", 10s));
  EXPECT_NE(page_value(view(), "window.__probe.escape"), json(200));
}

TEST_F(WindowShellTest, ThemeSetsDarkPreferenceAndBackground) {
  open_probe_page();
  GtkSettings* settings = gtk_settings_get_default();
  struct Case {
    json args;
    bool ok;
    bool prefer_dark;
    GdkRGBA background;
  };
  const std::vector<Case> cases = {
      {{{"theme", "light"}, {"background", "#f7f5f2"}}, true, false, {0xf7 / 255.0f, 0xf5 / 255.0f, 0xf2 / 255.0f, 1}},
      {{{"theme", "dark"}, {"background", "#0c0a09"}}, true, true, {0x0c / 255.0f, 0x0a / 255.0f, 0x09 / 255.0f, 1}},
      {{{"theme", "blue"}, {"background", "#0c0a09"}}, false, true, {}},
      {{{"theme", "light"}, {"background", "not a colour"}}, false, true, {}},
      {json::object(), false, true, {}},
  };
  for (const auto& c : cases) {
    json answer = call("shell.set_theme", c.args);
    if (!c.ok) {
      EXPECT_TRUE(answer.contains("error")) << c.args.dump() << " " << answer.dump();
      continue;
    }
    ASSERT_EQ(answer, json({{"ok", nullptr}})) << c.args.dump();
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_EQ(dark != FALSE, c.prefer_dark) << c.args.dump();
    GdkRGBA bg{};
    webkit_web_view_get_background_color(view(), &bg);
    EXPECT_NEAR(bg.red, c.background.red, 0.01);
    EXPECT_NEAR(bg.green, c.background.green, 0.01);
    EXPECT_NEAR(bg.blue, c.background.blue, 0.01);
  }
}

GtkWindow* find_toplevel(const char* title) {
  GListModel* all = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
    auto* w = GTK_WINDOW(g_list_model_get_item(all, i));
    g_object_unref(w);  // the list keeps it alive
    if (g_strcmp0(gtk_window_get_title(w), title) == 0 && gtk_widget_get_visible(GTK_WIDGET(w))) return w;
  }
  return nullptr;
}

TEST_F(WindowShellTest, FolderChooserIsModalOnTheWindow) {
  open_probe_page();
  test::TempDir dir;
  // A folder whose name is not valid UTF-8.
  const std::filesystem::path odd = dir.path() / std::string("caf\xe9 tunes");
  std::filesystem::create_directories(odd);

  // Dismissed: the chooser is closed without a choice.
  page_value(view(), "window.__call('dismissed', 'select_folder', {}), 0");
  GtkWindow* chooser = nullptr;
  ASSERT_TRUE(test::pump_until([&] { return (chooser = find_toplevel("Select Download Folder")) != nullptr; }, 20s));
  EXPECT_EQ(gtk_window_get_transient_for(chooser), window());
  EXPECT_TRUE(gtk_window_get_modal(chooser));
  // Other commands keep running while the chooser is up.
  EXPECT_TRUE(call("load_settings").contains("ok"));
  gtk_window_close(chooser);
  ASSERT_TRUE(page_until(view(), "window.__probe.answers.dismissed !== undefined", 10s));
  EXPECT_EQ(page_value(view(), "window.__probe.answers.dismissed"), json({{"error", "No folder selected"}}));

  // Chosen: the folder comes back with the bad bytes replaced.
  page_value(view(), "window.__call('chosen', 'select_folder', {}), 0");
  ASSERT_TRUE(test::pump_until([&] { return (chooser = find_toplevel("Select Download Folder")) != nullptr; }, 20s));
  GFile* folder = g_file_new_for_path(odd.c_str());
  ASSERT_TRUE(gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr));
  g_object_unref(folder);
  // The chooser loads the folder on its own time; answer once it would
  // hand that folder back.
  ASSERT_TRUE(test::pump_until(
      [&] {
        GFile* current = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        if (current == nullptr) return false;
        char* path = g_file_get_path(current);
        const bool same = path != nullptr && odd == path;
        g_free(path);
        g_object_unref(current);
        return same;
      },
      10s));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(page_until(view(), "window.__probe.answers.chosen !== undefined", 10s));
  EXPECT_EQ(page_value(view(), "window.__probe.answers.chosen"),
            json({{"ok", dir.path().string() + "/caf\xef\xbf\xbd tunes"}}));
}

TEST_F(WindowShellTest, BuiltPageStartsThroughTheBridge) {
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the page was not built (no ui/dist) when the program was";
  open(nullptr);
  // The page mounts, leaves the splash and calls the back end and the shell.
  ASSERT_TRUE(page_until(view(), "document.getElementById('root') && document.getElementById('root').childElementCount > 0", 60s));
  ASSERT_TRUE(test::pump_until([&] { return saw_call("load_settings") && saw_call("shell.set_theme"); }, 30s));
  EXPECT_EQ(page_value(view(), "window.isSecureContext"), json(true));
  test::pump_for(1500ms);
  EXPECT_TRUE(test::save_page_screenshot(view(), test::artifact_dir() / "built-page.png"));
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PreferredLanguages, GlibNamesBecomeTagsAndTheCLocaleNone) {
  const char* names[] = {"ro_RO.UTF-8", "ro_RO", "ro.UTF-8", "ro", "en_GB@euro", "C.UTF-8", "C", "POSIX", "", "x y", nullptr};
  EXPECT_EQ(gtk::preferred_languages(names), (std::vector<std::string>{"ro-RO", "ro", "en-GB"}));
  const char* c_only[] = {"C.UTF-8", "C", nullptr};
  EXPECT_TRUE(gtk::preferred_languages(c_only).empty());
  EXPECT_TRUE(gtk::preferred_languages(nullptr).empty());
}

// The built page speaks the first language of the user's list that it
// knows, and English under the C locale (where WebKit alone offers "C").
struct LocaleCase {
  const char* language;  // LANGUAGE
  const char* lang;      // LANG and LC_ALL
  const char* html_lang;
  const char* settings_word;
};

class WindowLocaleTest : public WindowShellTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(WindowLocaleTest, BuiltPageSpeaksTheUsersLanguage) {
  if (embedded::kFileCount == 0) GTEST_SKIP() << "the page was not built (no ui/dist) when the program was";
  const LocaleCase& c = GetParam();
  EnvGuard env;
  env.set("LANGUAGE", c.language);
  env.set("LC_ALL", c.lang);
  env.set("LC_MESSAGES", nullptr);
  env.set("LANG", c.lang);
  open(nullptr);
  ASSERT_TRUE(page_until(view(), "document.querySelector('.lk-header') !== null", 60s));
  EXPECT_TRUE(page_until(view(), "document.documentElement.lang === " + json(c.html_lang).dump(), 10s))
      << page_value(view(), "document.documentElement.lang + ' ' + JSON.stringify(navigator.languages)").value_or(json()).dump();
  EXPECT_TRUE(page_until(view(), "document.querySelector('.lk-header').textContent.includes(" + json(c.settings_word).dump() + ")", 10s));
}

// The C locale first: WebKit keeps a list once set for the rest of the
// process (the program has one window, so one list).
INSTANTIATE_TEST_SUITE_P(Locales, WindowLocaleTest,
                         ::testing::Values(LocaleCase{nullptr, "C.UTF-8", "en", "Settings"},
                                           LocaleCase{"de_DE", "de_DE.UTF-8", "en", "Settings"},
                                           LocaleCase{"ro_RO:en", "ro_RO.UTF-8", "ro", "Setări"}),
                         [](const ::testing::TestParamInfo<LocaleCase>& i) {
                           return std::string(i.index == 0 ? "CLocale" : i.index == 1 ? "Unknown" : "Romanian");
                         });

}  // namespace
}  // namespace lk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display: run the window tests under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
