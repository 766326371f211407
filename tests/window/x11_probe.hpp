// Looking at top-level windows from outside, the way a user's screen shows
// them: find a window by its title, read its pixels, save a screenshot.
// Used for the real program, which runs in its own process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lk::test {

struct XWindowInfo {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
};

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY; ok() tells whether it could
  ~X11Probe();
  bool ok() const;

  // The largest mapped window with this title (GTK also names a 1x1 leader window).
  std::optional<XWindowInfo> find(const std::string& title);
  // How many mapped windows with this title are larger than `min_width` wide.
  int count(const std::string& title, int min_width);
  // 0xRRGGBB of one pixel of the window; nothing when it cannot be read.
  std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);
  // Whether any pixel of the rectangle is within `tolerance` (per channel) of 0xRRGGBB.
  bool region_has(unsigned long window, int x, int y, int w, int h, std::uint32_t rgb, int tolerance);
  bool save_png(unsigned long window, const std::filesystem::path& png);
  // Takes the keyboard focus from every window, as switching to another
  // program would: no window of the display is in front afterwards.
  void unfocus_all();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lk::test
