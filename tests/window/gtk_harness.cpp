/*
 * Lets a test wait in straight-line code for GTK and WebKit work that finishes through callbacks,
 * by running the default main context until a condition holds or time runs out. Page evaluation
 * and snapshots each start a WebKit call whose callback fills a heap-allocated state, then pump
 * until that state is marked finished. Waiting on a page condition repeats such evaluations with
 * short pauses between them.
 */
#include "window/gtk_harness.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace lk::test {

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout. It runs again after every loop iteration and should be cheap to repeat.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so that a blocking iteration wakes up to look again.
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = false;
  for (;;) {
    if (done()) {
      ok = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick asks to continue each time, so without this removal every call would leave another
  // timer running.
  g_source_remove(tick);
  return ok;
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Gives nothing on a time-out or when the script throws, and JSON null for an undefined result.
// For example, "1+1" arrives as the string "2" and is parsed to the number 2.
std::optional<json> page_value(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds timeout) {
  struct State {
    bool finished = false;
    std::optional<json> value;
  };
  auto* state = new State();
  // The parentheses after return admit an expression, not statements. Stringifying lets objects
  // and numbers cross as one string.
  const std::string script = "JSON.stringify((function(){ return (" + expression + "); })())";
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            st->value = parse_json(text);
            g_free(text);
          } else if (jsc_value_is_undefined(value)) {
            st->value = json(nullptr);
          }
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        // Set on failure too, or a throwing script would keep the caller waiting for the full
        // timeout.
        st->finished = true;
      },
      state);
  const bool finished = pump_until([state] { return state->finished; }, timeout);
  if (!finished) return std::nullopt;  // the callback still owns `state`: leak it rather than race
  std::optional<json> out = std::move(state->value);
  delete state;
  return out;
}

// A failed evaluation counts as not yet true, so the expression may touch elements that are still
// to appear. One try may wait five seconds whatever time remains, so the call can overrun its
// timeout by about that much.
bool page_until(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto v = page_value(view, "!!(" + expression + ")", std::chrono::seconds(5));
    if (v && v->is_boolean() && v->get<bool>()) return true;
    pump_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool save_page_screenshot(WebKitWebView* view, const std::filesystem::path& png) {
  struct State {
    bool finished = false;
    GdkTexture* texture = nullptr;
  };
  auto* heap = new State();
  State& state = *heap;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<State*>(data);
        // No error is collected: a failed snapshot shows only as a null texture, which makes the
        // function return false.
        st->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        st->finished = true;
      },
      heap);
  // On a time-out the callback still owns the state: leak it rather than race.
  if (!pump_until([&] { return state.finished; }, std::chrono::seconds(10))) return false;
  GdkTexture* texture = state.texture;
  // `state` refers into this allocation, so the texture pointer is copied out first.
  delete heap;
  if (texture == nullptr) return false;
  // This overload throws if the folder cannot be made, unlike the failures reported as false.
  std::filesystem::create_directories(png.parent_path());
  const bool saved = gdk_texture_save_to_png(texture, png.c_str());
  g_object_unref(texture);
  return saved;
}

// Built from the source directory, so the result does not depend on where the test is started.
// Nothing is created here.
std::filesystem::path artifact_dir() {
  return std::filesystem::path(LARKSPUR_SOURCE_DIR) / "tests" / "artifacts" / "window";
}

}  // namespace lk::test
