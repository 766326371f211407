#include "app/shell.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace lk {
namespace {

// The caller's reply, shared by every copy the handler makes: the first
// answer goes through, later ones are dropped, and when the last copy goes
// without any answer the caller still gets one.
class ReplyOnce {
 public:
  ReplyOnce(std::string name, ReplyFn reply) : name_(std::move(name)), reply_(std::move(reply)) {}
  ~ReplyOnce() { answer(Reply::failure(name_ + " ended without an answer")); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(Reply r) {
    if (answered_.exchange(true)) return;
    if (reply_) reply_(std::move(r));
  }

 private:
  std::string name_;
  ReplyFn reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void FacilityTable::set(std::string name, FacilityHandler handler) { handlers_[std::move(name)] = std::move(handler); }

void FacilityTable::call(std::string_view name, const json& args, ReplyFn reply) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(Reply::failure(unknown_command_text(name)));
    return;
  }
  const std::string shown = lossy_utf8(name);
  auto once = std::make_shared<ReplyOnce>(shown, std::move(reply));
  std::string what;
  try {
    it->second(args, [once](Reply r) { once->answer(std::move(r)); });
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  log_line(log_prefix::app, "facility " + shown + " failed unexpectedly: " + what);
  once->answer(Reply::failure("Internal error in " + shown + ": " + what));
}

}  // namespace lk
