// The baseline: a bare GTK 4 + WebKitGTK 6.0 window of the same size showing
// the same page files, read from a folder under its own scheme, with no
// back end, bridge or policy.
//   bench_bare_window <page-folder>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Set in main before the scheme is registered, because serve is given no user data and reads the
// folder from here.
static std::string g_root;

static const char* mime_of(const std::string& p) {
  // The length is tested first, since the subtraction would wrap around for a path shorter than
  // the ending.
  auto ends = [&](const char* e) { return p.size() >= strlen(e) && p.compare(p.size() - strlen(e), strlen(e), e) == 0; };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// WebKit calls this for each bare: request, and each path through it must finish the request with
// either a stream or an error.
static void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::ifstream in(g_root + path, std::ios::binary);
  if (!in) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string body = ss.str();
  // Copies the text, so the stream stays valid after body is gone when this function returns.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), mime_of(path));
  // The finished request holds its own reference; these two calls only give up ours.
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_root = argv[1];
  gtk_init();
  WebKitWebContext* ctx = webkit_web_context_new();
  // Must come before the load below, or the scheme would be unknown.
  webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "bare");
  // The context can only be set while the view is being constructed, hence g_object_new with the
  // property.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  GtkWidget* window = gtk_window_new();
  // The start-up benchmark finds the window by this title and waits for a width of at least 720.
  gtk_window_set_title(GTK_WINDOW(window), "Larkspur");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 720);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_window_present(GTK_WINDOW(window));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Closing the window ends the loop and with it the program.
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  g_main_loop_run(loop);
  return 0;
}
