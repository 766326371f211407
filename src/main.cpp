// The installed program: `larkspur serve` serves the page to browsers and
// needs no display; anything else opens (or raises) the window.
#include <cstring>
#include <string>
#include <vector>

#include "platform/window_main.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    return lk::run_serve(std::vector<std::string>(argv + 2, argv + argc));
  }
  return lk::run_window(argc, argv);
}
