#pragma once

// A logger over any handler and clock. The process-wide logger is one of
// these; tests build their own over their own sinks and a fixed clock.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/logger/handler.hpp"
#include "backend/logger/logger.hpp"
#include "backend/logger/sink.hpp"

namespace zovra::log {

using Clock = std::function<RecordTime()>;

// The wall clock with nanoseconds and the local zone's offset at that instant.
RecordTime systemTime();

class Logger {
 public:
  explicit Logger(HandlerPtr handler, Clock clock = systemTime);

  bool enabled(Level level) const;
  // Builds the record and hands it to the handler; a handler error is
  // dropped, the caller is never told.
  void emit(Level level, std::string_view message, std::vector<Value> args) const;

  template <class... A>
  void log(Level level, std::string_view message, A&&... args) const {
    if (!enabled(level)) return;
    std::vector<Value> list;
    list.reserve(sizeof...(A));
    (list.push_back(detail::toValue(std::forward<A>(args))), ...);
    emit(level, message, std::move(list));
  }
  template <class... A>
  void Debug(std::string_view message, A&&... args) const {
    log(Level::Debug, message, std::forward<A>(args)...);
  }
  template <class... A>
  void Info(std::string_view message, A&&... args) const {
    log(Level::Info, message, std::forward<A>(args)...);
  }
  template <class... A>
  void Error(std::string_view message, A&&... args) const {
    log(Level::Error, message, std::forward<A>(args)...);
  }

  const HandlerPtr& handler() const { return handler_; }

 private:
  HandlerPtr handler_;
  Clock clock_;
};

// The installer's fan-out: a multiHandler over the JSON-lines file output
// and then the text console output, both passing Info and above.
HandlerPtr makeInstallerHandler(std::shared_ptr<Sink> file, std::shared_ptr<Sink> console);

// Installs logger as the process-wide one and returns the previous one. For
// tests of other parts that check what they log; call it only while no
// other thread logs.
std::shared_ptr<const Logger> replaceProcessLogger(std::shared_ptr<const Logger> logger);

}  // namespace zovra::log
