/*
 * Runs the program's one page in a WebKit view inside a GTK window and connects it to the back
 * end. The page's files come from the asset source through a scheme of the program's own. Calls
 * from the page arrive as script messages and are answered through a kept reply object; events go
 * the other way as small scripts. Replies and events may start on other threads and are posted to
 * the window's thread, where GTK and WebKit are used. Navigation, new windows, permissions and
 * downloads are refused, so the view stays on the page.
 */
#include "platform/linux/window.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "commands/shell.hpp"
#include "core/log.hpp"
#include "platform/linux/main_thread.hpp"

namespace lk::gtk {

// Scripts and connections are limited to the page's own origin; inline code is allowed for styles
// alone. Pictures may also come from any https address or from data: URLs.
std::string content_security_policy() {
  return "default-src 'self'; connect-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' https: data:; font-src 'self' data:; object-src 'none'; base-uri 'none'; "
         "frame-ancestors 'none'";
}

// Turns GLib's locale names into language tags and keeps their order of preference. The encoding
// and modifier are cut off, so "de_DE.UTF-8" becomes "de-DE". The list "de_DE.UTF-8", "de_DE",
// "de", "C" gives "de-DE", "de": the second is a duplicate by then and "C" names no language. A
// null list gives an empty result.
std::vector<std::string> preferred_languages(const char* const* names) {
  std::vector<std::string> out;
  for (const char* const* n = names; n != nullptr && *n != nullptr; ++n) {
    std::string tag(*n);
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty() || tag == "C" || tag == "POSIX") continue;
    const bool plain = std::all_of(tag.begin(), tag.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    out.push_back(std::move(tag));
  }
  return out;
}

namespace {

// The slash is part of the comparison. Without it, an address whose host merely begins with the
// application's host name would pass as the page's own.
bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  const std::string prefix = std::string(kAppOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

// The kinds of address that may leave for the system's opener. Others, such as file:, are not
// passed on. The comparison is case-sensitive.
bool is_web_link(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0 || u.rfind("mailto:", 0) == 0;
}

// The editing entries of the context menu stay; navigation, downloads and
// "open in new window" entries would lead away from the page.
bool keep_context_item(WebKitContextMenuAction action) {
  static constexpr std::array kept = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
  };
  return std::find(kept.begin(), kept.end(), action) != kept.end();
}

// Holds the window weakly because the window owns this sink; a strong pointer would form a cycle
// and keep both alive. An event that comes after the window is gone is dropped.
class WindowSink final : public EventSink {
 public:
  explicit WindowSink(std::weak_ptr<Window> w) : window_(std::move(w)) {}
  void emit(std::string_view name, const ojson& payload) override {
    if (auto w = window_.lock()) w->emit(name, payload);
  }

 private:
  std::weak_ptr<Window> window_;
};

}  // namespace

// The signal handlers and the scheme handler get this object's plain address as their data, so it
// must stay in one place for the window's whole life.
struct Window::Impl {
  WindowConfig config;
  // Weak, since a strong pointer to the owner would keep the window from ever being destroyed.
  std::weak_ptr<Window> self;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitNetworkSession* session = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkCssProvider* css = nullptr;
  bool closed = false;
  bool page_loaded = false;
  std::vector<std::string> pending_scripts;  // run once the page has loaded
  std::shared_ptr<EventSink> sink;

  ~Impl() {
    // The handlers go first: destroying the window further down emits signals, and these must not
    // reach an object that is being torn down.
    if (content != nullptr) g_signal_handlers_disconnect_by_data(content, this);
    if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
    if (session != nullptr) g_signal_handlers_disconnect_by_data(session, this);
    if (window != nullptr) {
      g_signal_handlers_disconnect_by_data(window, this);
      // A window that was closed earlier has been destroyed already; then only the reference taken
      // in create is left to give back.
      if (!closed) gtk_window_destroy(window);
      g_object_unref(window);
    }
    if (css != nullptr) {
      gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css));
      g_object_unref(css);
    }
    if (content != nullptr) g_object_unref(content);
    if (session != nullptr) g_object_unref(session);
    if (web_context != nullptr) g_object_unref(web_context);
  }

  void eval(const std::string& script) {
    // Scripts that arrive after the window was closed are dropped. No callback is passed below, so
    // a script's result and its errors are not seen here.
    if (closed || view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void apply_background(const GdkRGBA& rgba) {
    // The colour is set twice: on the view, for the time before the page paints, and on the GTK
    // window behind it. Loading the rule replaces the previous one, so repeated theme changes do
    // not pile up.
    webkit_web_view_set_background_color(view, &rgba);
    char* color = gdk_rgba_to_string(&rgba);
    const std::string rule = std::string("window.larkspur-main { background-color: ") + color + "; }";
    g_free(color);
    gtk_css_provider_load_from_data(css, rule.c_str(), static_cast<gssize>(rule.size()));
  }

  // --- the page's files under larkspur://app/ ---------------------------------
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::optional<Asset> asset;
    int status = 200;
    // An address outside the page's origin gets 404 and a method other than GET gets 405, both
    // without asking the asset source.
    if (!is_app_uri(uri)) {
      status = 404;
    } else if (method != nullptr && g_strcmp0(method, "GET") != 0) {
      status = 405;
    } else {
      const char* path = webkit_uri_scheme_request_get_path(request);
      // An empty path and "/index.html" both become "/", the one name under which the start page
      // is looked up.
      std::string p = path != nullptr && *path != '\0' ? path : "/";
      if (p == "/index.html") p = "/";
      asset = impl->config.assets->get(p);
      if (!asset) status = 404;
    }
    std::string body;
    std::string type = "text/plain; charset=utf-8";
    if (asset) {
      // Packed files are unpacked here because the response carries no Content-Encoding header;
      // the page would otherwise receive raw gzip bytes. Data that does not unpack turns into
      // status 500.
      if (asset->gzipped) {
        auto plain = gunzip(asset->body);
        if (plain) {
          body = std::move(*plain);
        } else {
          status = 500;
        }
      } else {
        body = std::move(asset->body);
      }
      type = asset->content_type;
    }
    // Also overrides the content type taken from a damaged asset, so the error text is not read as
    // a script or a style sheet.
    if (status != 200) {
      body = status == 404 ? "Not found\n" : status == 405 ? "Method not allowed\n" : "Damaged page file\n";
      type = "text/plain; charset=utf-8";
    }
    // Copies the body, so the stream stays valid after the local string is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The MIME type alone; the charset travels in the Content-Type header.
    const std::string mime = type.substr(0, type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Content-Security-Policy", impl->config.csp.c_str());
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // --- the command bridge ------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    JSCContext* js = jsc_value_get_context(value);
    // For refusals made inside this handler, where the reply object is still valid without a
    // reference of its own.
    auto answer_now = [&](const ojson& out) {
      JSCValue* v = jsc_value_new_from_json(js, dump_json(out).c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    };
    auto error_object = [](std::string text) {
      ojson out = ojson::object();
      out["error"] = std::move(text);
      return out;
    };
    // Only the page from the program's own scheme may call.
    if (!is_app_uri(webkit_web_view_get_uri(impl->view))) {
      answer_now(error_object("Calls are accepted only from the application's page"));
      return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    std::optional<json> msg = text != nullptr ? parse_json(text) : std::nullopt;
    g_free(text);
    // Text that is not JSON, a missing "cmd" and a "cmd" that is not a string all end in the same
    // error. "args" may be left out and is then passed on as null.
    const json* cmd = msg ? json_member(*msg, "cmd") : nullptr;
    if (cmd == nullptr || !cmd->is_string()) {
      answer_now(error_object("Invalid call: expected {cmd, args}"));
      return TRUE;
    }
    json args = nullptr;
    if (const json* a = json_member(*msg, "args")) args = *a;

    // Both objects must outlive this handler, as the answer may come much later. The posted task
    // gives the references back, so the command side has to call `done` exactly once: a second
    // call would release them twice, and no call would leave the page waiting.
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    std::weak_ptr<Window> weak = impl->self;
    // The reply may come from any thread; it is returned on the window's thread.
    ReplyFn done = [reply, js, weak](Reply r) {
      ojson out = ojson::object();
      if (r.ok) {
        out["ok"] = std::move(r.value);
      } else {
        out["error"] = std::move(r.error);
      }
      // Made into text on the replying thread; the JavaScript value is created in the posted task,
      // because the page's context belongs to the window's thread. The page receives {"ok": value}
      // or {"error": text}.
      std::string payload = dump_json(out);
      post_to_main([reply, js, payload = std::move(payload)] {
        JSCValue* v = jsc_value_new_from_json(js, payload.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    impl->config.on_call(cmd->get<std::string>(), std::move(args), std::move(done));
    // TRUE tells WebKit that the message is taken care of, though the answer may still be on its
    // way.
    return TRUE;
  }

  // --- staying on the page -----------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Other decisions, such as those about a response, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Moving within the page's own origin is allowed in this view only; a request for a new window
    // is refused even for an address of the page.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed opens in the system's browser; anything a
    // script tries on its own is simply refused.
    if (webkit_navigation_action_is_user_gesture(action) && is_web_link(uri) && impl->config.open_external) {
      impl->config.open_external(uri);
    }
    return TRUE;
  }

  // Null means that no view is made for a script that asks for a new window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // No kind of permission is granted, and TRUE keeps WebKit from applying its own default.
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    // A copy of the list is walked because removing an item changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      if (!keep_context_item(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // Tidy separators left at the edges or doubled.
    bool previous_separator = true;
    GList* rest = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = rest; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      const bool sep = webkit_context_menu_item_is_separator(item);
      if (sep && (previous_separator || it->next == nullptr)) {
        webkit_context_menu_remove(menu, item);
        continue;
      }
      previous_separator = sep;
    }
    g_list_free(rest);
    // TRUE keeps the menu from showing, here when nothing is left in it.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void on_download(WebKitNetworkSession*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // An end that the program asked for itself must not bring the page back. After the reload,
    // load-changed marks the page as not loaded until it has finished, so pasted texts wait again.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    log_line(log_prefix::app, "the page's process ended unexpectedly; reloading the page");
    webkit_web_view_reload(view);
  }

  static void on_active_changed(GObject* object, GParamSpec*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    ojson payload = ojson::object();
    payload["focused"] = gtk_window_is_active(GTK_WINDOW(object)) != FALSE;
    // Runs at once, as this signal already comes on the window's thread. The check in front makes
    // the script do nothing while the page has not set up its receiver; such an event is lost, not
    // queued.
    impl->eval("window.__larkspurEvent&&window.__larkspurEvent(\"" + std::string(kFocusEvent) + "\"," +
               dump_json(payload) + ")");
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->closed = true; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The earlier stages of a load, also of a reload, clear the flag, so that new texts are queued
    // instead of running in a document about to be replaced.
    if (event != WEBKIT_LOAD_FINISHED) {
      impl->page_loaded = false;
      return;
    }
    impl->page_loaded = true;
    // Taken out of the list so that a later reload does not paste the same texts again.
    auto scripts = std::move(impl->pending_scripts);
    impl->pending_scripts.clear();
    for (const auto& s : scripts) impl->eval(s);
  }
};

std::shared_ptr<Window> Window::create(GtkApplication* app, WindowConfig config) {
  std::shared_ptr<Window> w(new Window());
  w->impl_ = std::make_unique<Impl>();
  Impl& im = *w->impl_;
  im.config = std::move(config);
  // Possible only now that a shared pointer owns the window; the constructor could not have
  // supplied this.
  im.self = w;
  im.sink = std::make_shared<WindowSink>(w);

  GtkWidget* win = app != nullptr ? gtk_application_window_new(app) : gtk_window_new();
  // A reference of its own keeps the window object valid after the user closes it, so the
  // destructor can still disconnect from it.
  im.window = GTK_WINDOW(g_object_ref(win));
  gtk_window_set_title(im.window, im.config.title.c_str());
  gtk_window_set_default_size(im.window, im.config.width, im.config.height);
  gtk_widget_set_name(win, im.config.label.c_str());
  gtk_widget_add_css_class(win, "larkspur-main");
  gtk_window_set_icon_name(im.window, "app.larkspur");

  im.css = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(im.css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  im.web_context = webkit_web_context_new();
  // Has to be in place before the page is loaded, since the page's address uses this scheme.
  webkit_web_context_register_uri_scheme(im.web_context, std::string(kAppScheme).c_str(), &Impl::serve, &im, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(im.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  // The page speaks the user's language: the list GLib reads from LANGUAGE
  // and the locale, not the lone LC_CTYPE entry WebKit would give it. Set
  // even when empty (the C locale): the list is the web process's, and an
  // earlier window's must not stay; the page then reads WebKit's own "C"
  // and takes it for English.
  {
    const std::vector<std::string> languages = preferred_languages(g_get_language_names());
    // The pointers borrow from `languages`, which must live until the call below. The closing null
    // ends the list, and for an empty list it is the only entry.
    std::vector<const char*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(im.web_context, list.data());
  }

  // Without a data folder the session lives in memory and a configured cache folder is not used.
  if (im.config.data_dir) {
    im.session = webkit_network_session_new(im.config.data_dir->c_str(),
                                            im.config.cache_dir ? im.config.cache_dir->c_str() : nullptr);
  } else {
    im.session = webkit_network_session_new_ephemeral();
  }
  g_signal_connect(im.session, "download-started", G_CALLBACK(&Impl::on_download), &im);

  im.content = webkit_user_content_manager_new();
  // The page posts to this handler by name and gets a promise that the reply settles. The same
  // name follows the "::" in the signal below; if the two differ, calls go unanswered.
  webkit_user_content_manager_register_script_message_handler_with_reply(im.content, "larkspur", nullptr);
  g_signal_connect(im.content, "script-message-with-reply-received::larkspur", G_CALLBACK(&Impl::on_message), &im);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, im.config.console_to_stdout ? TRUE : FALSE);

  // Context, session and content manager can be given only while the view is being constructed,
  // which is why they are prepared first.
  im.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", im.web_context, "network-session",
                                         im.session, "user-content-manager", im.content, "settings", settings,
                                         nullptr));
  g_object_unref(settings);
  // The minimum size is asked for on the view, and the window cannot shrink below what its child
  // needs.
  gtk_widget_set_size_request(GTK_WIDGET(im.view), im.config.min_width, im.config.min_height);
  gtk_widget_set_hexpand(GTK_WIDGET(im.view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(im.view), TRUE);
  gtk_window_set_child(im.window, GTK_WIDGET(im.view));

  GdkRGBA rgba{};
  // A configured colour that cannot be read falls back to a dark grey instead of a fully
  // transparent colour.
  if (!gdk_rgba_parse(&rgba, im.config.background.c_str())) gdk_rgba_parse(&rgba, "#141414");
  im.apply_background(rgba);

  // Connected before anything is loaded, so the first load is already under these rules. This
  // method neither loads the page nor shows the window; load_page and show do that.
  g_signal_connect(im.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &im);
  g_signal_connect(im.view, "create", G_CALLBACK(&Impl::on_create), &im);
  g_signal_connect(im.view, "permission-request", G_CALLBACK(&Impl::on_permission), &im);
  g_signal_connect(im.view, "context-menu", G_CALLBACK(&Impl::on_context_menu), &im);
  g_signal_connect(im.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), &im);
  g_signal_connect(im.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &im);
  g_signal_connect(im.window, "notify::is-active", G_CALLBACK(&Impl::on_active_changed), &im);
  g_signal_connect(im.window, "destroy", G_CALLBACK(&Impl::on_destroy), &im);
  return w;
}

// Defined here because deleting the Impl needs its complete type.
Window::~Window() = default;

GtkWindow* Window::gtk_window() const { return impl_->window; }
WebKitWebView* Window::web_view() const { return impl_->view; }
bool Window::closed() const { return impl_->closed; }

void Window::show() { gtk_window_present(impl_->window); }

void Window::load_page() { webkit_web_view_load_uri(impl_->view, std::string(kPageUri).c_str()); }

Result<void> Window::set_theme(std::string_view theme, std::string_view background) {
  // Both values are checked before anything is changed, so a failed call leaves the window as it
  // was.
  if (theme != "dark" && theme != "light") return make_error("Unknown theme: " + std::string(theme));
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, std::string(background).c_str())) {
    return make_error("Not a colour: " + std::string(background));
  }
  // A colour given as "rgba(0,0,0,0.5)" is thus applied as solid black.
  rgba.alpha = 1.0;  // the window stays opaque
  // This setting belongs to GTK as a whole, so the program's dialogs follow the theme as well.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", theme == "dark" ? TRUE : FALSE,
               nullptr);
  impl_->apply_background(rgba);
  return {};
}

// The text enters the script as a JSON string, so quotes and line breaks in it cannot end the
// literal. While the main view is missing or disabled the script tries again every 100 ms; with
// its limit of 3000 tries it gives up silently after about five minutes.
void Window::paste_text(const std::string& text) {
  // A paste event on the document, as a paste from the clipboard raises it,
  // once the main view (".lk-main") no longer says it is disabled.
  std::string script = "(function(text){var tries=0;function go(){var m=document.querySelector('.lk-main');"
                       "if(!m||m.getAttribute('aria-disabled')==='true'){if(++tries<3000)setTimeout(go,100);return;}"
                       "var dt=new DataTransfer();dt.setData('text/plain',text);"
                       "document.body.dispatchEvent(new ClipboardEvent('paste',{clipboardData:dt,bubbles:true,"
                       "cancelable:true}));}go();})(" +
                       dump_json(ojson(text)) + ")";
  // Before the load has finished the script would meet an unfinished document, so it waits in the
  // list, in the order of the calls.
  if (impl_->page_loaded) {
    impl_->eval(script);
  } else {
    impl_->pending_scripts.push_back(std::move(script));
  }
}

void Window::emit(std::string_view name, const ojson& payload) {
  // Built before posting, because name and payload are only borrowed from the caller. An event "x"
  // with {"n":1} ends in the call window.__larkspurEvent("x",{"n":1}).
  std::string script =
      "window.__larkspurEvent&&window.__larkspurEvent(" + dump_json(ojson(name)) + "," + dump_json(payload) + ")";
  // The task holds the window weakly, so a waiting event does not keep it alive. Unlike pasted
  // texts, events are not kept for a page that is still loading.
  post_to_main([weak = weak_from_this(), script = std::move(script)] {
    if (auto w = weak.lock()) w->impl_->eval(script);
  });
}

// Returns the one sink made in create, so its pointer is the same on each call.
std::shared_ptr<EventSink> Window::event_sink() { return impl_->sink; }

}  // namespace lk::gtk
