// Start-up: the back end and the application built on a short-lived thread
// with an 8 MiB stack, then the window's loop on the main thread.
#include "platform/window_main.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/shell.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/linux/application.hpp"

namespace lk {
namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs `fn` on a new thread with an 8 MiB stack and waits for it.
template <class F>
void on_big_stack(F fn) {
  struct Box {
    F fn;
    std::exception_ptr error;
  } box{std::move(fn), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* b = static_cast<Box*>(p);
        try {
          b->fn();
        } catch (...) {
          b->error = std::current_exception();
        }
        return nullptr;
      },
      &box);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (box.error) std::rethrow_exception(box.error);
}

struct RunState {
  gtk::Application* app = nullptr;
  GtkApplication* gtk_app = nullptr;
  bool restart = false;
};

constexpr const char* kUsage =
    "Usage: larkspur [OPTION] [LINK...]\n"
    "Download music and videos from YouTube.\n"
    "\n"
    "  LINK        a YouTube link, handed to the window as if pasted; when\n"
    "              Larkspur already runs, its window takes it and comes forward\n"
    "  --version   print the version and exit\n"
    "  --help      print this help and exit\n"
    "\n"
    "larkspur serve [OPTION...] serves Larkspur to browsers instead of opening a\n"
    "window (larkspur serve --help tells more).\n";

// Reads the program's own options. Returns an exit status when the program
// is done (version, help, a wrong option); otherwise fills `links`.
std::optional<int> read_command_line(int argc, char** argv, std::vector<std::string>& links) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg == "--version") {
      std::printf("larkspur %s\n", std::string(kAppVersion).c_str());
      return 0;
    } else if (!options_end && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "larkspur: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else if (!arg.empty()) {
      links.push_back(arg);
    }
  }
  return std::nullopt;
}

// The primary instance: a launch (its own or a later one's, forwarded over
// D-Bus) opens or raises the window and hands over its links.
int on_command_line(GApplication* gapp, GApplicationCommandLine* command_line, gpointer data) {
  auto* rs = static_cast<RunState*>(data);
  gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
  std::vector<std::string> links;
  for (gchar** a = argv != nullptr && argv[0] != nullptr ? argv + 1 : argv; a != nullptr && *a != nullptr; ++a) {
    if (std::strcmp(*a, "--") != 0 && **a != '\0') links.emplace_back(*a);
  }
  g_strfreev(argv);
  rs->app->open_window_with(GTK_APPLICATION(gapp), links);
  return 0;
}

std::filesystem::path program_file(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return std::filesystem::absolute(argv0 != nullptr ? argv0 : "larkspur", ec);
}

}  // namespace

int run_window(int argc, char** argv, std::function<WindowBackEnd()> start_back_end) {
  std::vector<std::string> links;
  if (auto done = read_command_line(argc, argv, links)) return *done;
  signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path self = program_file(argc > 0 ? argv[0] : nullptr);
  RunState rs;

  // One Larkspur per user session: the application's name on the session
  // bus. A later launch passes its links to the running one and ends.
  g_set_prgname("app.larkspur");
  g_set_application_name("Larkspur");
  rs.gtk_app = gtk_application_new("app.larkspur", G_APPLICATION_HANDLES_COMMAND_LINE);
  std::vector<std::string> forwarded_text{argc > 0 ? argv[0] : "larkspur", "--"};
  forwarded_text.insert(forwarded_text.end(), links.begin(), links.end());
  std::vector<char*> forwarded;
  for (auto& a : forwarded_text) forwarded.push_back(a.data());
  forwarded.push_back(nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(rs.gtk_app), nullptr, &error)) {
    log_line(log_prefix::app, std::string("could not register on the session bus: ") +
                                  (error != nullptr ? error->message : "unknown error"));
    g_clear_error(&error);
  } else if (g_application_get_is_remote(G_APPLICATION(rs.gtk_app))) {
    const int status =
        g_application_run(G_APPLICATION(rs.gtk_app), static_cast<int>(forwarded.size()) - 1, forwarded.data());
    g_object_unref(rs.gtk_app);
    return status;
  }

  // Files that an earlier release kept under ~/Library go to the XDG folders.
  move_earlier_user_files();

  // The back end and the application, off the main thread.
  WindowBackEnd back_end;
  std::unique_ptr<gtk::Application> app;
  try {
    on_big_stack([&] {
      back_end = start_back_end();
      auto options = gtk::production_options(self);
      options.restart = [&rs] {
        rs.restart = true;
        if (rs.gtk_app != nullptr) g_application_quit(G_APPLICATION(rs.gtk_app));
      };
      app = std::make_unique<gtk::Application>(*back_end.runtime, back_end.dispatcher, back_end.events,
                                               back_end.tool_settings, std::move(options));
    });
  } catch (const std::exception& e) {
    fatal(std::string("Larkspur could not start: ") + e.what());
  }
  rs.app = app.get();

  // The window's loop.
  g_signal_connect(rs.gtk_app, "command-line", G_CALLBACK(&on_command_line), &rs);
  g_signal_connect(rs.gtk_app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     static_cast<RunState*>(data)->app->close_window();
                   }),
                   &rs);
  auto quit = +[](gpointer data) -> gboolean {
    g_application_quit(G_APPLICATION(static_cast<RunState*>(data)->gtk_app));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, quit, &rs);
  g_unix_signal_add(SIGINT, quit, &rs);

  // Its own options are read above; GTK gets none.
  const int status =
      g_application_run(G_APPLICATION(rs.gtk_app), static_cast<int>(forwarded.size()) - 1, forwarded.data());
  g_object_unref(rs.gtk_app);
  rs.gtk_app = nullptr;

  app.reset();
  back_end.stop();

  // A loop that failed ends the program with its status and says so; it
  // never restarts.
  if (status != 0) {
    std::fprintf(stderr, "Larkspur stopped: the window's event loop ended with status %d\n", status);
    std::fflush(stderr);
    return status;
  }
  if (rs.restart) {
    // The program file may have been replaced by an update: start it afresh.
    // The links of this launch were handed over already.
    std::vector<char*> args{argv[0], nullptr};
    ::execv(self.c_str(), args.data());
    fatal("Larkspur could not restart: " + std::string(std::strerror(errno)));
  }
  return status;
}

}  // namespace lk
