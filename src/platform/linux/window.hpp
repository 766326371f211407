// The application's one window: a GTK window holding a WebKit web view that
// shows the page from the program's own "larkspur:" scheme, with the
// content-security policy on every page response, the command bridge as a
// script message handler with reply, and events delivered by calling the
// page's event function.
//
// Public methods may be called from any thread unless they say otherwise;
// whatever touches GTK is handed to the window's thread in one place
// (post_to_main).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assets.hpp"
#include "commands/dispatcher.hpp"
#include "core/events.hpp"
#include "core/json_util.hpp"
#include "core/result.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lk::gtk {

inline constexpr std::string_view kAppScheme = "larkspur";
inline constexpr std::string_view kAppOrigin = "larkspur://app";
inline constexpr std::string_view kPageUri = "larkspur://app/index.html";

// The page's content-security policy. The bridge is a script message
// handler and the page's files are its own origin, so no scheme or address
// beyond 'self' is needed for scripts, connections or fonts.
std::string content_security_policy();

// The web view's preferred languages from GLib's language names (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG: "ro_RO.UTF-8", "ro_RO", "ro", "C"): language
// tags without code set or modifier ("ro-RO", "ro"), each once, in order;
// the C and POSIX locales give none. The page reads them as
// navigator.languages (WebKit would otherwise offer only LC_CTYPE's "C").
std::vector<std::string> preferred_languages(const char* const* names);

struct WindowConfig {
  std::string label = "main";
  std::string title = "Larkspur";
  int width = 880;
  int height = 720;
  int min_width = 720;
  int min_height = 560;
  std::string background = "#141414";
  const AssetSource* assets = nullptr;  // required; must outlive the window
  std::string csp = content_security_policy();
  // A call from the page (on the window's thread). The reply may be given
  // from any thread, exactly once.
  std::function<void(std::string name, json args, ReplyFn reply)> on_call;
  // An outside link the user followed (on the window's thread).
  std::function<void(std::string url)> open_external;
  // Where the web view keeps local storage and its cache; none: nothing is kept.
  std::optional<std::string> data_dir;
  std::optional<std::string> cache_dir;
  bool console_to_stdout = false;  // the page's console messages on standard output (tests)
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Window's thread only. `app` may be null (tests run without one).
  static std::shared_ptr<Window> create(GtkApplication* app, WindowConfig config);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Window's thread only.
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;
  void show();
  void load_page();
  // theme "dark" or "light"; background a CSS colour ("#0c0a09").
  Result<void> set_theme(std::string_view theme, std::string_view background);
  bool closed() const;

  // Window's thread: hands `text` to the page as if the user pasted it,
  // once the page has loaded and its main view is enabled (the page waits
  // up to five minutes for its tools).
  void paste_text(const std::string& text);

  // Any thread: calls window.__larkspurEvent(name, payload) in the page.
  void emit(std::string_view name, const ojson& payload);
  // The sink to attach to the event hub (any thread).
  std::shared_ptr<EventSink> event_sink();

  struct Impl;

 private:
  Window() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lk::gtk
