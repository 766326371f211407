/*
 * Sends each page call either to the shell's facilities or to the command table, by the prefix of
 * its name, and reads the arguments of a notification. For a known name, the facility table wraps
 * the caller's reply in one shared object and gives the handler a function that holds it. That
 * object lets a single answer through, whether it comes from the handler, from the catch path or
 * from its own destructor. Reading a notification is separate: it checks all the types first and
 * only then fills the request.
 */
#include "commands/shell.hpp"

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
  // After a normal answer this call does nothing, because the flag is already set.
  ~ReplyOnce() { answer(Reply::failure(name_ + " ended without an answer")); }
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;

  void answer(Reply r) {
    // The exchange sets the flag and reads its old value in one step, so of two threads answering
    // together just one sees false and goes on to the reply.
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
  // The reply is moved in here, so from this point on it can be reached only through `once`.
  auto once = std::make_shared<ReplyOnce>(shown, std::move(reply));
  std::string what;
  try {
    // The local `once` keeps the object alive while the handler runs. If the handler throws, its
    // own copies may already be gone, yet the destructor has not run and the more exact error
    // below can still be sent.
    it->second(args, [once](Reply r) { once->answer(std::move(r)); });
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  log_line(log_prefix::app, "facility " + shown + " failed unexpectedly: " + what);
  // Dropped if the handler had already answered before it threw; the log line is written either
  // way.
  once->answer(Reply::failure("Internal error in " + shown + ": " + what));
}

namespace {

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to go. If it continues a character, the cut moves back to that
  // character's first byte: with limit 200 and a two-byte character at bytes 199 and 200, end
  // becomes 199 and the whole character is dropped.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  // The ellipsis comes on top of the limit, so a cut title can take 203 bytes.
  return text + "\xE2\x80\xA6";  // an ellipsis
}

constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kBodyLimit = 1000;

}  // namespace

Result<NotifyRequest> read_notify_request(const json& args) {
  const std::string usage = "shell.notify needs a \"title\" text, a \"body\" text and an optional \"path\" text";
  if (!args.is_object()) return make_error(usage);
  const json* title = json_member(args, "title");
  const json* body = json_member(args, "body");
  const json* path = json_member(args, "path");
  const json* reveal_label = json_member(args, "revealLabel");
  if (title == nullptr || !title->is_string() || title->get_ref<const std::string&>().empty()) return make_error(usage);
  if (body != nullptr && !body->is_string() && !body->is_null()) return make_error(usage);
  if (path != nullptr && !path->is_string() && !path->is_null()) return make_error(usage);
  if (reveal_label != nullptr && !reveal_label->is_string() && !reveal_label->is_null()) return make_error(usage);
  NotifyRequest r;
  if (reveal_label != nullptr && reveal_label->is_string()) {
    std::string label = cut_text(reveal_label->get<std::string>(), kTitleLimit);
    // An empty label leaves the default text of the request in place.
    if (!label.empty()) r.reveal_label = std::move(label);
  }
  r.title = cut_text(title->get<std::string>(), kTitleLimit);
  if (body != nullptr && body->is_string()) r.body = cut_text(body->get<std::string>(), kBodyLimit);
  // The path is not cut like the other texts, since a shortened path would name a different file.
  if (path != nullptr && path->is_string() && !path->get_ref<const std::string&>().empty()) r.path = path->get<std::string>();
  return r;
}

ojson notify_payload(const NotifyRequest& request) {
  ojson out = ojson::object();
  out["title"] = request.title;
  out["body"] = request.body;
  if (request.path) out["path"] = *request.path;
  return out;
}

void route_call(Dispatcher& dispatcher, ShellFacilities& shell, std::string_view name, const json& args,
                ReplyFn reply) {
  // substr stops at the end of a name shorter than the prefix, so such a name simply compares
  // unequal.
  if (name.substr(0, kShellPrefix.size()) == kShellPrefix) {
    shell.call(name, args, std::move(reply));
  } else {
    dispatcher.dispatch(name, args, std::move(reply));
  }
}

}  // namespace lk
