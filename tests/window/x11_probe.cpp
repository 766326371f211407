/*
 * Inspects windows of an X11 display through a separate Xlib connection held in Impl. A title
 * search walks the window tree and yields ids and sizes; those ids then go to the pixel, region
 * and PNG readers, which fetch images from the server. When the display could not be opened, each
 * operation returns its empty result or does nothing. Failed X requests are silenced by an error
 * handler, so they show up as null or zero results that the methods check.
 */
#include "window/x11_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <functional>
#include <vector>

namespace lk::test {

struct X11Probe::Impl {
  Display* display = nullptr;
};

namespace {

// Xlib's default handler ends the process on a protocol error. Windows can vanish between being
// listed and being read, so errors must be survivable; Xlib ignores the value returned here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Probe::X11Probe() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  // The handler is global to the process, not tied to this connection, so it stays in force after
  // the probe is destroyed.
  if (impl_->display != nullptr) XSetErrorHandler(ignore_errors);
}

X11Probe::~X11Probe() {
  if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool X11Probe::ok() const { return impl_->display != nullptr; }

void X11Probe::unfocus_all() {
  if (impl_->display == nullptr) return;
  XSetInputFocus(impl_->display, None, RevertToNone, CurrentTime);
  // Xlib buffers requests. Without this round trip the focus change might still be unsent when the
  // caller goes on.
  XSync(impl_->display, False);
}

namespace {

// Every mapped window with this title, the whole tree from the root down.
std::vector<XWindowInfo> viewable_windows(Display* d, const std::string& title) {
  std::vector<XWindowInfo> found;
  // A std::function held by name lets the lambda call itself for child windows.
  std::function<void(::Window)> walk = [&](::Window w) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) != 0 && name != nullptr) {
      XWindowAttributes attrs{};
      if (title == name && XGetWindowAttributes(d, w, &attrs) != 0 && attrs.map_state == IsViewable) {
        found.push_back(XWindowInfo{w, attrs.width, attrs.height});
      }
    }
    if (name != nullptr) XFree(name);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) != 0) {
      // The ids are copied so that Xlib's list can be freed before the recursion. A window without
      // children gives a null pointer and n of 0, hence an empty vector.
      std::vector<::Window> kids(children, children + n);
      if (children != nullptr) XFree(children);
      for (auto c : kids) walk(c);
    }
  };
  walk(DefaultRootWindow(d));
  return found;
}

}  // namespace

std::optional<XWindowInfo> X11Probe::find(const std::string& title) {
  if (!ok()) return std::nullopt;
  std::optional<XWindowInfo> best;
  for (const auto& w : viewable_windows(impl_->display, title)) {
    // The comparison is strict, so of two equally large windows the first one met is kept.
    if (!best || w.width * w.height > best->width * best->height) best = w;
  }
  return best;
}

int X11Probe::count(const std::string& title, int min_width) {
  if (!ok()) return 0;
  int n = 0;
  for (const auto& w : viewable_windows(impl_->display, title)) {
    if (w.width > min_width) ++n;
  }
  return n;
}

std::optional<std::uint32_t> X11Probe::pixel(unsigned long window, int x, int y) {
  if (!ok()) return std::nullopt;
  XImage* img = XGetImage(impl_->display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return std::nullopt;
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  // Drops bits above the 24 colour bits, such as alpha in a 32-bit visual.
  return static_cast<std::uint32_t>(p & 0xffffff);
}

bool X11Probe::region_has(unsigned long window, int x, int y, int w, int h, std::uint32_t rgb, int tolerance) {
  if (!ok()) return false;
  XImage* img = XGetImage(impl_->display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                          ZPixmap);
  if (img == nullptr) return false;
  auto near = [tolerance](unsigned long a, unsigned long b) {
    for (int shift : {16, 8, 0}) {
      // Channels are converted to int before subtracting, since an unsigned difference would wrap.
      // With tolerance 8, 0x20 against 0x28 gives -8 and passes; 0x29 gives -9 and fails.
      const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
      if (d > tolerance || d < -tolerance) return false;
    }
    return true;
  };
  bool found = false;
  for (int j = 0; j < h && !found; ++j) {
    for (int i = 0; i < w && !found; ++i) found = near(XGetPixel(img, i, j), rgb);
  }
  XDestroyImage(img);
  return found;
}

bool X11Probe::save_png(unsigned long window, const std::filesystem::path& png) {
  if (!ok()) return false;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(impl_->display, window, &attrs) == 0) return false;
  XImage* img = XGetImage(impl_->display, window, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::vector<guchar> rgb(static_cast<std::size_t>(attrs.width) * attrs.height * 3);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      // Rows are packed without padding: at width 100, pixel (5, 2) starts at (2 * 100 + 5) * 3 =
      // 615. The stride given to the texture below must match.
      guchar* o = &rgb[(static_cast<std::size_t>(y) * attrs.width + x) * 3];
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
    }
  }
  XDestroyImage(img);
  // g_bytes_new copies the buffer, so the texture does not depend on the vector.
  GBytes* bytes = g_bytes_new(rgb.data(), rgb.size());
  GdkTexture* texture = gdk_memory_texture_new(attrs.width, attrs.height, GDK_MEMORY_R8G8B8, bytes,
                                               static_cast<gsize>(attrs.width) * 3);
  std::filesystem::create_directories(png.parent_path());
  const bool saved = gdk_texture_save_to_png(texture, png.c_str());
  g_object_unref(texture);
  g_bytes_unref(bytes);
  return saved;
}

}  // namespace lk::test
