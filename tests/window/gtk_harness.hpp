// Driving real GTK windows from a test: turning the main loop until
// something holds, reading values out of a page, saving screenshots.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json_util.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lk::test {

// Turns the default main loop until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_for(std::chrono::milliseconds duration);

// Evaluates `expression` in the page and returns its value as JSON (nothing
// when it threw or did not finish in time).
std::optional<json> page_value(WebKitWebView* view, const std::string& expression,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until `expression` is truthy in the page.
bool page_until(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds timeout);

// Saves what the web view shows as a PNG; false when no picture was taken.
bool save_page_screenshot(WebKitWebView* view, const std::filesystem::path& png);

// Where screenshots go: tests/artifacts/window/ (ignored by git).
std::filesystem::path artifact_dir();

}  // namespace lk::test
