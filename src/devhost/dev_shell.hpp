// The shell facilities as the dev host offers them: there is no native
// window, so theme and restart are accepted and do nothing visible.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/endpoints.hpp"
#include "app/shell.hpp"

namespace lk {

class DevShell final : public ShellFacilities {
 public:
  using Handler = std::function<void(const json& args, ReplyFn reply)>;

  explicit DevShell(Endpoints endpoints);
  void call(std::string_view name, const json& args, ReplyFn reply) override;

  // Adds or replaces a facility (the updater registers itself here).
  void set(std::string name, Handler handler);

 private:
  Endpoints endpoints_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace lk
