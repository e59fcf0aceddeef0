#pragma once

// The installer log: one process-wide structured logger that fans every
// record out to a JSON-lines file and a key=value text stream on stdout.

#include <concepts>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "backend/base/error.hpp"

namespace zovra::log {

using HeaderMap = std::map<std::string, std::vector<std::string>>;
// Every kind of value the system logs.
using Value = std::variant<std::string, std::int64_t, bool, double, zovra::Error, HeaderMap>;

enum class Level : int { Debug = -4, Info = 0, Error = 8 };

// The open log file. Set once by setUp, closed by the facade at shut-down;
// after close() nothing reaches either output.
class LogFileHandle {
 public:
  LogFileHandle() = default;
  LogFileHandle(const LogFileHandle&) = delete;
  LogFileHandle& operator=(const LogFileHandle&) = delete;
  ~LogFileHandle();

  bool isOpen() const;
  // Closes the file; a second call does nothing and succeeds.
  zovra::Result<void> close();

  // Opens path for reading and appending, creating it with mode 0666 (before
  // the umask). Fails when this handle is already open.
  zovra::Result<void> open(const std::string& path);
  // Appends one whole line; fails once the file is closed. The lock keeps a
  // close from racing a write, so a line can never land in whatever file
  // later reuses the descriptor number.
  zovra::Result<void> write(std::string_view line);

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
};
extern LogFileHandle LogFile;

// Sets up the process-wide logger: the log directory under the user's
// configuration directory, installer.log opened for append, both outputs.
// Logs "Log file initialized" on success.
zovra::Result<void> setUp();
// setUp, or the fatal report on stderr and exit status 2.
void setUpOrExit();

bool enabled(Level level);
void emitRecord(Level level, std::string_view message, std::vector<Value> args);

namespace detail {
template <class T>
Value toValue(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::same_as<D, bool>) {
    return Value(std::in_place_type<bool>, v);
  } else if constexpr (std::integral<D>) {
    return Value(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(v));
  } else if constexpr (std::floating_point<D>) {
    return Value(std::in_place_type<double>, static_cast<double>(v));
  } else if constexpr (std::same_as<D, zovra::Error> || std::same_as<D, HeaderMap>) {
    return Value(std::forward<T>(v));
  } else {
    return Value(std::in_place_type<std::string>, std::string(std::string_view(v)));
  }
}

template <class... A>
void log(Level level, std::string_view message, A&&... args) {
  if (!enabled(level)) return;
  std::vector<Value> list;
  list.reserve(sizeof...(A));
  (list.push_back(toValue(std::forward<A>(args))), ...);
  emitRecord(level, message, std::move(list));
}
}  // namespace detail

// Log calls: a message, then alternating keys and values. A non-text key or a
// key without a value is logged under "!BADKEY".
template <class... A>
void Debug(std::string_view message, A&&... args) {
  detail::log(Level::Debug, message, std::forward<A>(args)...);
}
template <class... A>
void Info(std::string_view message, A&&... args) {
  detail::log(Level::Info, message, std::forward<A>(args)...);
}
template <class... A>
void Error(std::string_view message, A&&... args) {
  detail::log(Level::Error, message, std::forward<A>(args)...);
}

}  // namespace zovra::log
