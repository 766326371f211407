// Start-up: the shared state, then the application built on a short-lived
// thread with an 8 MiB stack, then the window's loop on the main thread.
#include "app/run.hpp"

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
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "core/child_registry.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "platform/linux/application.hpp"
#include "downloads/download_manager.hpp"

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

std::filesystem::path program_file(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return std::filesystem::absolute(argv0 != nullptr ? argv0 : "larkspur", ec);
}

}  // namespace

int run(int argc, char** argv) {
  (void)argc;
  signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path self = program_file(argc > 0 ? argv[0] : nullptr);

  // Steps 1-6: settings, download slots, download index.
  AppState state = build_app_state();
  Runtime runtime;
  RunState rs;

  // Step 7: the application's context, off the main thread.
  std::unique_ptr<gtk::Application> app;
  try {
    on_big_stack([&] {
      auto options = gtk::production_options(self);
      options.restart = [&rs] {
        rs.restart = true;
        if (rs.gtk_app != nullptr) g_application_quit(G_APPLICATION(rs.gtk_app));
      };
      app = std::make_unique<gtk::Application>(runtime, std::move(state), std::move(options));
    });
  } catch (const std::exception& e) {
    fatal(std::string("Larkspur could not start: ") + e.what());
  }
  rs.app = app.get();

  // Step 8: the window's loop.
  g_set_prgname("app.larkspur");
  g_set_application_name("Larkspur");
  rs.gtk_app = gtk_application_new("app.larkspur", static_cast<GApplicationFlags>(0));
  if (rs.gtk_app == nullptr) {
    app.reset();
    kill_all_children();
    runtime.shutdown();
    fatal("Larkspur could not start: the window's application could not be created");
  }
  g_signal_connect(rs.gtk_app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer data) {
                     static_cast<RunState*>(data)->app->open_window(a);
                   }),
                   &rs);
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

  // The program takes no options of its own, and passes none on to GTK.
  char* only_name[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(rs.gtk_app), 1, only_name);
  g_object_unref(rs.gtk_app);
  rs.gtk_app = nullptr;

  stop_downloads(*app->context());
  app.reset();
  kill_all_children();
  runtime.shutdown();

  // A loop that failed ends the program with its status and says so; it
  // never restarts.
  if (status != 0) {
    std::fprintf(stderr, "Larkspur stopped: the window's event loop ended with status %d\n", status);
    std::fflush(stderr);
    return status;
  }
  if (rs.restart) {
    // The program file may have been replaced by an update: start it afresh.
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    ::execv(self.c_str(), args.data());
    fatal("Larkspur could not restart: " + std::string(std::strerror(errno)));
  }
  return status;
}

}  // namespace lk
