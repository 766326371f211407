// The installed program: `larkspur serve` serves the page to browsers and
// needs no display; anything else opens (or raises) the window.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/back_end.hpp"
#include "platform/window_main.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
    return lk::run_serve(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::unique_ptr<lk::BackEnd> back_end;
  return lk::run_window(argc, argv, [&back_end] {
    back_end = lk::BackEnd::start({});
    return lk::WindowBackEnd{&back_end->runtime(), back_end->dispatcher(), back_end->events(),
                             back_end->context()->state.tool_settings, [&back_end] { back_end->stop(); }};
  });
}
