// Errors as values. An Error is a message with an optional cause, so that
// lower layers can say what failed and upper layers can add what they were
// doing; a command reports only the outermost message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error of the system: its text and its errno value, so that callers
  // can tell causes apart whatever language the text is in.
  Error(std::string message, int os_code) : message_(std::move(message)), os_code_(os_code) {}

  const std::string& message() const { return message_; }
  // The errno value of a system error; 0 for any other (and for a context).
  int os_code() const { return os_code_; }
  const Error* cause() const { return cause_.get(); }
  // What kind of failure this is, for whoever tells the user what to do
  // next (e.g. "diskFull"); empty when nobody has said. Kept by context().
  const std::string& kind() const { return kind_; }
  Error of_kind(std::string kind) const {
    Error e = *this;
    e.kind_ = std::move(kind);
    return e;
  }

  // A new error whose message is `outer` and whose cause is this error.
  Error context(std::string outer) const {
    Error e(std::move(outer));
    e.cause_ = std::make_shared<const Error>(*this);
    e.kind_ = kind_;
    return e;
  }

  // "outer: inner: root", for diagnostics.
  std::string chain() const {
    std::string out = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
      out += ": ";
      out += c->message();
    }
    return out;
  }

 private:
  std::string message_;
  int os_code_ = 0;
  std::string kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  const Error& error() const { return std::get<1>(v_); }

  // Wrap the error (if any) in a context message.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *err_; }

  Result context(std::string outer) && {
    if (ok()) return {};
    return err_->context(std::move(outer));
  }

 private:
  std::optional<Error> err_;
};

inline Error make_error(std::string message) { return Error(std::move(message)); }

}  // namespace lk
