#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zovra {

// An error value: a message and, optionally, the error it wraps.
// what() renders the whole chain ("download failed: <cause>").
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause, std::string suffix = {})
      : message_(std::move(message)),
        suffix_(std::move(suffix)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The full text: own message, then ": " and the cause's text when wrapped,
  // then the suffix (", output: ..." for a failed tool).
  std::string what() const {
    if (!cause_) return message_;
    return message_ + ": " + cause_->what() + suffix_;
  }
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::string suffix_;
  std::shared_ptr<const Error> cause_;
};

// wrap("download failed", cause) renders "download failed: <cause>".
inline Error wrap(std::string prefix, Error cause) { return Error(std::move(prefix), std::move(cause)); }

// "failed to mount DMG: <cause>, output: <output>"
inline Error wrapWithOutput(std::string prefix, Error cause, std::string_view output) {
  return Error(std::move(prefix), std::move(cause), ", output: " + std::string(output));
}

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string prefix, Error cause) {
  return std::unexpected(wrap(std::move(prefix), std::move(cause)));
}

}  // namespace zovra
